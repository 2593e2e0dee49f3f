#include "engine/motor.h"

#include "dados/uDM.h"
#include "engine/descoberta.h"
#include "engine/testeconfiguracao.h"
#include "engine/transferencia.h"
#include "engine/vigia.h"

#include <utility>

namespace vak {

ModuloDeDados::ModuloDeDados() : m_dm(std::make_unique<TDM>()) {}

ModuloDeDados::~ModuloDeDados() = default;

Motor::Motor(TDM &dm, QObject *parent)
    : QObject(parent), m_teste(std::make_unique<TesteDeConfiguracao>()) {
    montaMotor(dm);
    montaVigia();
    montaDescoberta();
    connect(m_teste.get(), &TesteDeConfiguracao::result, this, [this](const JobResult &resultado) {
        emit testeConcluido(!resultado.failed(), resultado.text);
    });
}

Motor::~Motor() {
    // The engine and the watch are deleted each on its own thread as that ends, maybe at the same
    // moment, and Qt's teardown of a connection reads the object at its other end: they are
    // disconnected from each other first, so that neither reads the other as it goes.
    disconnect(m_vigia, nullptr, m_transferencia, nullptr);
    disconnect(m_transferencia, nullptr, m_vigia, nullptr);
    // Each is asked to end at once, then waited for, so that their ends overlap instead of adding
    // up. The engine's work ends at its next step, its post abandoned; discovery ends as if
    // nothing more had come; a look that waits for the server ends at once.
    const std::pair<Job *, QThread *> trabalhadores[] = {{m_descoberta, &m_linhaDescoberta},
                                                         {m_transferencia, &m_linhaMotor},
                                                         {m_vigia, &m_linhaVigia}};
    for (const auto &[trabalhador, linha] : trabalhadores) {
        trabalhador->kill();
        linha->quit();
    }
    for (const auto &[trabalhador, linha] : trabalhadores)
        linha->wait();
}

void Motor::montaMotor(TDM &dm) {
    m_transferencia = new Transferencia(dm, m_configuracao);
    m_transferencia->moveToThread(&m_linhaMotor);
    dm.moveToThread(&m_linhaMotor);
    connect(&m_linhaMotor, &QThread::finished, m_transferencia, &QObject::deleteLater);
    // The data module outlives the engine: it goes back to the thread that made it.
    QThread *const linhaDeOrigem = QThread::currentThread();
    connect(
        &m_linhaMotor, &QThread::finished, &dm,
        [&dm, linhaDeOrigem] { dm.moveToThread(linhaDeOrigem); }, Qt::DirectConnection);

    m_linhaMotor.setObjectName("motor");
    m_linhaMotor.start();
}

const RelatosDoMotor &Motor::relatos() const {
    return *m_transferencia;
}

void Motor::montaVigia() {
    // It waits for the settings the engine reads at the connect step, and follows them after.
    m_vigia = new Vigia;
    m_vigia->start(m_configuracao);
    m_vigia->moveToThread(&m_linhaVigia);
    connect(&m_linhaVigia, &QThread::finished, m_vigia, &QObject::deleteLater);
    connect(m_vigia, &Vigia::pendentesVistos, m_transferencia, &Transferencia::pendentesVistos);
    connect(m_transferencia, &Transferencia::trabalhoIniciado, m_vigia, &Vigia::suspende);
    connect(m_transferencia, &Transferencia::trabalhoTerminado, m_vigia, &Vigia::retoma);
    connect(m_vigia, &Vigia::result, this, [this](const JobResult &resultado) {
        if (resultado.failed())
            emit vigiaSemResposta(resultado.text);
        else
            emit vigiaRespondendo();
    });
    m_linhaVigia.setObjectName("vigia");
    m_linhaVigia.start();
}

void Motor::montaDescoberta() {
    m_descoberta = new Descoberta;
    m_descoberta->moveToThread(&m_linhaDescoberta);
    connect(&m_linhaDescoberta, &QThread::finished, m_descoberta, &QObject::deleteLater);
    connect(m_descoberta, &Descoberta::respondeu, this, [this](const RespostaDescoberta &resposta) {
        m_ultimaResposta = {resposta.texto, resposta.remetente.toString()};
    });
    connect(m_descoberta, &Descoberta::result, this, [this](const JobResult &resultado) {
        emit descobertaTerminada({std::exchange(m_ultimaResposta, std::nullopt),
                                  resultado.failed() ? resultado.text : QString()});
    });
    m_linhaDescoberta.setObjectName("descoberta");
    m_linhaDescoberta.start();
}

void Motor::pedeCiclo() {
    m_transferencia->pedeCiclo();
}

void Motor::pedeCicloDoTimer() {
    m_transferencia->pedeCicloDoTimer();
}

void Motor::pedeTransferencia(Tabela tabela) {
    m_transferencia->pedeTransferencia(tabela);
}

void Motor::pedeConexao() {
    m_transferencia->pedeConexao();
}

void Motor::pedeVerificacao() {
    m_transferencia->pedeVerificacao();
}

void Motor::pedeFechamento() {
    // The watch too, and first: the engine's end wakes it for the look it left out, which must
    // find it ended rather than begin a connect to a server that may not answer.
    m_vigia->kill();
    m_transferencia->kill();
}

void Motor::defineGradesVisiveis(bool visiveis) {
    m_transferencia->defineGradesVisiveis(visiveis);
}

void Motor::descobre(quint16 porta, int esperaMs) {
    m_descoberta->start(porta, esperaMs);
}

void Motor::testaBanco(const DbSettings &banco) {
    m_teste->testaBanco(banco);
}

void Motor::testaSite(const QString &urlBase, int leituraMs, int envioMs) {
    m_teste->testaSite(urlBase, leituraMs, envioMs);
}

bool Motor::testando() const {
    return m_teste->testando();
}

void Motor::cancelaTeste() {
    m_teste->cancela();
}

} // namespace vak
