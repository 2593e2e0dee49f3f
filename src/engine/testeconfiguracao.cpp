#include "engine/testeconfiguracao.h"

#include "db/dbconnection.h"
#include "engine/resposta.h"
#include "engine/verificacao.h"
#include "net/formpost.h"

#include <utility>

namespace vak {

TesteDeConfiguracao::TesteDeConfiguracao(QObject *parent) : QObject(parent) {}

TesteDeConfiguracao::~TesteDeConfiguracao() {
    if (!m_linha)
        return;
    m_estado->cancela();
    QThread *linha = m_linha.release();
    disconnect(linha, nullptr, this, nullptr);
    connect(linha, &QThread::finished, linha, &QObject::deleteLater);
    if (linha->isFinished()) // finished() may have come already
        linha->deleteLater();
}

void TesteDeConfiguracao::testaBanco(const DbSettings &banco) {
    inicia([banco](Estado &estado) {
        DbConnection conexao;
        conexao.setSettings(banco);
        estado.defineCancelamento([&conexao] { conexao.interrupt(); });
        Desfecho desfecho;
        try {
            conexao.open();
            desfecho.ok = true;
        } catch (const std::exception &e) {
            desfecho.texto = QString::fromUtf8(e.what());
        }
        estado.defineCancelamento(nullptr);
        return desfecho;
    });
}

void TesteDeConfiguracao::testaSite(const QString &urlBase, int leituraMs, int envioMs) {
    inicia([urlBase, leituraMs, envioMs](Estado &estado) {
        FormPost http;
        http.setReadTimeout(leituraMs);
        http.setPostTimeout(envioMs);
        estado.defineCancelamento([&http] { http.cancel(); });
        Desfecho desfecho;
        try {
            desfecho.texto = verificaUrl(http, urlBase);
            desfecho.ok = true;
        } catch (const std::exception &e) {
            desfecho.texto = QString::fromUtf8(e.what());
        }
        estado.defineCancelamento(nullptr);
        return desfecho;
    });
}

void TesteDeConfiguracao::inicia(std::function<Desfecho(Estado &estado)> teste) {
    if (m_linha)
        return;
    m_estado = std::make_shared<Estado>();
    m_linha.reset(QThread::create(
        [estado = m_estado, teste = std::move(teste)] { estado->desfecho = teste(*estado); }));
    m_linha->setObjectName("teste");
    connect(m_linha.get(), &QThread::finished, this, &TesteDeConfiguracao::aoTerminar);
    m_linha->start();
}

void TesteDeConfiguracao::aoTerminar() {
    m_linha->wait(); // finished() comes just before the thread's very end
    m_linha.reset();
    const Desfecho desfecho = std::exchange(m_estado, {})->desfecho;
    emit testeConcluido(desfecho.ok, desfecho.texto);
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
