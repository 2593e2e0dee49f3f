/*
 * Runs one settings test at a time on a fresh thread and reports the outcome on this object's
 * thread. Each test is a closure that registers how to interrupt its local connection or post,
 * does the work and returns a Desfecho. aoTerminar joins the thread before it reads that outcome,
 * which is why m_desfecho needs no lock.
 */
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
    // Cancelled first, so that the wait below is short; the thread uses this object's members and
    // must end before they go.
    cancela();
    m_linha->wait();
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
        // The registered function refers to the local conexao, so it is withdrawn before that is
        // destroyed; the mutex holds this back while a cancel is calling it.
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
            desfecho.texto = verificaUrl(http, urlBase);
            desfecho.ok = true;
        } catch (const std::exception &e) {
            desfecho.texto = QString::fromUtf8(e.what());
        }
        defineCancelamento(nullptr);
        return desfecho;
    });
}

void TesteDeConfiguracao::inicia(std::function<Desfecho()> teste) {
    if (m_linha)
        return;
    m_linha.reset(QThread::create([this, teste = std::move(teste)] { m_desfecho = teste(); }));
    m_linha->setObjectName("teste");
    connect(m_linha.get(), &QThread::finished, this, &TesteDeConfiguracao::aoTerminar);
    m_linha->start();
}

void TesteDeConfiguracao::aoTerminar() {
    m_linha->wait(); // finished() comes just before the thread's very end
    // Cleared before the signal, so that a slot called by it can already start another test.
    m_linha.reset();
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
    const std::lock_guard lock(m_mutex);
    m_cancelado = true;
    if (m_cancelamento)
        m_cancelamento();
}

} // namespace vak
