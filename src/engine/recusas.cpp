#include "engine/recusas.h"

#include "net/formpost.h"

#include <algorithm>
#include <utility>

namespace vak {

ErroDoSite leErroDoSite(const PostError &erro) {
    if (erro.cause() != PostError::Cause::Refused)
        return ErroDoSite::Outro;
    if ((erro.status() == 503 || erro.status() == 429) && erro.retryAfterSeconds())
        return ErroDoSite::Espera;
    return erro.status() / 100 == 5 ? ErroDoSite::DoRegistro : ErroDoSite::Outro;
}

RecusasDoSite::RecusasDoSite(std::function<Relogio::time_point()> agora)
    : m_agora(std::move(agora)) {}

RecusasDoSite::Aviso RecusasDoSite::recusa(Registro registro, const QString &palavras,
                                           bool faltaNoSite) {
    const Relogio::time_point agora = m_agora();
    const auto [recusa, nova] =
        m_recusas.try_emplace(registro, Recusa{palavras, faltaNoSite, 0, agora});
    Aviso aviso;
    aviso.novo = nova || std::exchange(recusa->second.palavras, palavras) != palavras;
    recusa->second.faltaNoSite = faltaNoSite;
    recusa->second.ultima = agora;
    aviso.seguidas = ++recusa->second.seguidas;
    if (aviso.seguidas >= recusasAteEspacar)
        aviso.proximoEnvioEm = intervaloEspacado;
    return aviso;
}

bool RecusasDoSite::aceita(Registro registro) {
    return m_recusas.erase(registro) > 0;
}

void RecusasDoSite::mantemPendentes(Tabela tabela, QList<qint32> pendentes) {
    // Sorted: a site that refuses everything leaves as many refusals as pending records.
    std::sort(pendentes.begin(), pendentes.end());
    std::erase_if(m_recusas, [&](const auto &recusa) {
        return recusa.first.tabela == tabela &&
               !std::binary_search(pendentes.begin(), pendentes.end(), recusa.first.codigo);
    });
}

bool RecusasDoSite::seguraQuemReferir(Registro registro) const {
    const auto recusa = m_recusas.find(registro);
    return recusa != m_recusas.end() && recusa->second.faltaNoSite;
}

std::optional<RecusasDoSite::Relogio::duration>
RecusasDoSite::esperaParaEnviar(Registro registro) const {
    const auto recusa = m_recusas.find(registro);
    if (recusa == m_recusas.end() || recusa->second.seguidas < recusasAteEspacar)
        return std::nullopt;
    const Relogio::duration espera = recusa->second.ultima + intervaloEspacado - m_agora();
    if (espera <= Relogio::duration::zero())
        return std::nullopt;
    return espera;
}

std::array<int, 5> RecusasDoSite::porTabela() const {
    std::array<int, 5> contagem{};
    for (const auto &recusa : m_recusas)
        ++contagem[static_cast<std::size_t>(recusa.first.tabela)];
    return contagem;
}

void RespostasDoSite::trabalhoIniciado() {
    m_aceitos = 0;
    m_recusados = 0;
    m_adiados = false;
    m_seguidos.clear();
}

void RespostasDoSite::aceito() {
    ++m_aceitos;
    m_seguidos.clear();
}

void RespostasDoSite::recusado(const QString &palavras) {
    ++m_recusados;
    m_ultimasPalavras = palavras;
}

bool RespostasDoSite::erroDoServidor(Registro registro) {
    m_seguidos.push_back(registro);
    return int(m_seguidos.size()) >= errosQueDerrubam;
}

std::optional<QString> RespostasDoSite::recusouTudo() {
    if (m_aceitos > 0) {
        m_recusouTudoAntes.reset();
        return std::nullopt;
    }
    if (m_recusados > 0)
        m_recusouTudoAntes = m_ultimasPalavras;
    else if (!m_adiados)
        return std::nullopt;
    return m_recusouTudoAntes;
}

} // namespace vak
