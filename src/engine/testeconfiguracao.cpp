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
    inicia([this, banco] {
        DbConnection conexao;
        conexao.setSettings(banco);
        defineCancelamento([&conexao] { conexao.interrupt(); });
        JobResult resultado;
        try {
            conexao.open();
        } catch (const std::exception &e) {
            resultado = JobResult::of(e);
        }
        defineCancelamento(nullptr);
        return resultado;
    });
}

void TesteDeConfiguracao::testaSite(const QString &urlBase, int leituraMs, int envioMs) {
    inicia([this, urlBase, leituraMs, envioMs] {
        FormPost http;
        http.setReadTimeout(leituraMs);
        http.setPostTimeout(envioMs);
        defineCancelamento([&http] { http.cancel(); });
        JobResult resultado;
        try {
            resultado.text = trechoDoSite(primeiraLinha(verificaUrl(http, urlBase)));
        } catch (const std::exception &e) {
            resultado = JobResult::of(e);
            resultado.text = trechoDoSite(resultado.text);
        }
        defineCancelamento(nullptr);
        return resultado;
    });
}

void TesteDeConfiguracao::inicia(std::function<JobResult()> teste) {
    if (m_linha)
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_cancelado = false;
    }
    m_linha.reset(QThread::create([this, teste = std::move(teste)] { m_resultado = teste(); }));
    m_linha->setObjectName("teste");
    // Queued to the thread object, so that a cancel, which deletes it, drops the report too.
    connect(m_linha.get(), &QThread::finished, m_linha.get(), [this] { aoTerminar(); });
    m_linha->start();
}

void TesteDeConfiguracao::aoTerminar() {
    QThread *const linha = m_linha.release();
    linha->wait();        // finished() comes just before the thread's very end
    linha->deleteLater(); // this call is its event
    const JobResult resultado = std::exchange(m_resultado, {});
    {
        const std::lock_guard lock(m_mutex);
        if (m_cancelado)
            return;
    }
    emit result(resultado);
}

void TesteDeConfiguracao::defineCancelamento(std::function<void()> cancelamento) {
    const std::lock_guard lock(m_mutex);
    m_cancelamento = std::move(cancelamento);
    if (m_cancelado && m_cancelamento)
        m_cancelamento();
}

void TesteDeConfiguracao::kill() {
    const std::lock_guard lock(m_mutex);
    m_cancelado = true;
    if (m_cancelamento)
        m_cancelamento();
}

void TesteDeConfiguracao::cancela() {
    if (!m_linha)
        return;
    kill();
    m_linha->wait();
    m_linha.reset();
    m_resultado = {};
}

} // namespace vak
