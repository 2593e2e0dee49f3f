#include "engine/testeconfiguracao.h"

#include "db/dbconnection.h"
#include "engine/resposta.h"
#include "engine/verificacao.h"
#include "net/formpost.h"

#include <utility>

namespace vak {

TesteDeConfiguracao::TesteDeConfiguracao(QObject *parent) : QObject(parent) {}

TesteDeConfiguracao::~TesteDeConfiguracao() {
    cancela();
}

void TesteDeConfiguracao::testaBanco(const DbSettings &banco) {
    inicia([this, banco] {
        DbConnection conexao;
        conexao.setSettings(banco);
        defineCancelamento([&conexao] { conexao.interrupt(); });
        Desfecho desfecho;
        try {
            conexao.open();
            desfecho.ok = true;
        } catch (const std::exception &e) {
            desfecho.texto = QString::fromUtf8(e.what());
        }
        defineCancelamento(nullptr);
        return desfecho;
    });
}

void TesteDeConfiguracao::testaSite(const QString &urlBase, int leituraMs, int envioMs) {
    inicia([this, urlBase, leituraMs, envioMs] {
        FormPost http;
        http.setReadTimeout(leituraMs);
        http.setPostTimeout(envioMs);
        defineCancelamento([&http] { http.cancel(); });
        Desfecho desfecho;
        try {
            desfecho.texto = trechoDoSite(primeiraLinha(verificaUrl(http, urlBase)));
            desfecho.ok = true;
        } catch (const std::exception &e) {
            desfecho.texto = trechoDoSite(QString::fromUtf8(e.what()));
        }
        defineCancelamento(nullptr);
        return desfecho;
    });
}

void TesteDeConfiguracao::inicia(std::function<Desfecho()> teste) {
    if (m_linha)
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_cancelado = false;
    }
    m_linha.reset(QThread::create([this, teste = std::move(teste)] { m_desfecho = teste(); }));
    m_linha->setObjectName("teste");
    // Queued to the thread object, so that a cancel, which deletes it, drops the report too.
    connect(m_linha.get(), &QThread::finished, m_linha.get(), [this] { aoTerminar(); });
    m_linha->start();
}

void TesteDeConfiguracao::aoTerminar() {
    QThread *const linha = m_linha.release();
    linha->wait();        // finished() comes just before the thread's very end
    linha->deleteLater(); // this call is its event
    const Desfecho desfecho = std::exchange(m_desfecho, {});
    emit testeConcluido(desfecho.ok, desfecho.texto);
}

void TesteDeConfiguracao::defineCancelamento(std::function<void()> cancelamento) {
    const std::lock_guard lock(m_mutex);
    m_cancelamento = std::move(cancelamento);
    if (m_cancelado && m_cancelamento)
        m_cancelamento();
}

void TesteDeConfiguracao::cancela() {
    if (!m_linha)
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_cancelado = true;
        if (m_cancelamento)
            m_cancelamento();
    }
    m_linha->wait();
    m_linha.reset();
    m_desfecho = {};
}

} // namespace vak
