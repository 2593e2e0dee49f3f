#include "engine/testeconfiguracao.h"

#include "db/dbconnection.h"
#include "engine/resposta.h"
#include "engine/verificacao.h"
#include "net/formpost.h"

#include <utility>

namespace vak {

TesteDeConfiguracao::TesteDeConfiguracao(QObject *parent) : Job(parent) {}

TesteDeConfiguracao::~TesteDeConfiguracao() {
    cancela();
}

void TesteDeConfiguracao::testaBanco(const DbSettings &banco) {
    inicia([banco](Estado &estado) {
        DbConnection conexao;
        conexao.setSettings(banco);
        estado.defineCancelamento([&conexao] { conexao.interrupt(); });
        JobResult resultado;
        try {
            conexao.open();
        } catch (const std::exception &e) {
            resultado = JobResult::of(e);
        }
        estado.defineCancelamento(nullptr);
        return resultado;
    });
}

void TesteDeConfiguracao::testaSite(const QString &urlBase, int leituraMs, int envioMs) {
    inicia([urlBase, leituraMs, envioMs](Estado &estado) {
        FormPost http;
        http.setReadTimeout(leituraMs);
        http.setPostTimeout(envioMs);
        estado.defineCancelamento([&http] { http.cancel(); });
        JobResult resultado;
        try {
            resultado.text = respostaLegivel(verificaUrl(http, urlBase));
        } catch (const std::exception &e) {
            resultado = JobResult::of(e);
            resultado.text = trechoDoSite(resultado.text);
        }
        estado.defineCancelamento(nullptr);
        return resultado;
    });
}

void TesteDeConfiguracao::inicia(std::function<JobResult(Estado &estado)> teste) {
    if (m_linha)
        return;
    auto estado = std::make_shared<Estado>();
    {
        const std::lock_guard lock(m_mutexEstado);
        m_estado = estado;
    }
    QThread *const linha =
        QThread::create([estado, teste = std::move(teste)] { estado->resultado = teste(*estado); });
    m_linha = linha;
    linha->setObjectName("teste");
    connect(linha, &QThread::finished, this, [this, linha, estado] {
        {
            const std::lock_guard lock(m_mutexEstado);
            if (estado != m_estado)
                return; // cancelled: the thread is deleted as it ends
            m_estado.reset();
        }
        linha->wait(); // finished() comes just before the thread's very end
        linha->deleteLater();
        m_linha = nullptr;
        emit result(estado->resultado);
    });
    linha->start();
}

void TesteDeConfiguracao::kill() {
    const std::lock_guard lock(m_mutexEstado);
    if (m_estado)
        m_estado->cancela();
}

void TesteDeConfiguracao::cancela() {
    if (!m_linha)
        return;
    kill();
    {
        const std::lock_guard lock(m_mutexEstado);
        m_estado.reset();
    }
    solta(std::exchange(m_linha, nullptr));
}

void TesteDeConfiguracao::solta(QThread *linha) {
    connect(linha, &QThread::finished, linha, &QObject::deleteLater);
    if (linha->isFinished()) // finished() may have come already
        linha->deleteLater();
}

void TesteDeConfiguracao::Estado::defineCancelamento(std::function<void()> novo) {
    const std::lock_guard lock(mutex);
    cancelamento = std::move(novo);
    if (cancelado && cancelamento)
        cancelamento();
}

void TesteDeConfiguracao::Estado::cancela() {
    const std::lock_guard lock(mutex);
    cancelado = true;
    if (cancelamento)
        cancelamento();
}

} // namespace vak
