#include "engine/recusados.h"

#include "db/codepage.h"
#include "engine/conferenciadavigia.h"
#include "engine/formularios.h"
#include "engine/relatos.h"

#include <algorithm>

namespace vak {

Recusados::Recusados(RelatosDoMotor &relatos, ConferenciaDaVigia &conferencia,
                     const Formularios &formularios, const Regional &regional)
    : m_relatos(relatos), m_conferencia(conferencia), m_formularios(formularios),
      m_regional(regional) {}

QString Recusados::nomeDoRegistro(const RegistroLido &registro) {
    const TabelaWeb &tabela = tabelaWeb(registro.tabela);
    QString nome = QString::fromLatin1(tabela.registro) + ' ' + QString::number(registro.codigo);
    if (tabela.colunaNome)
        nome += " (" + CodePage::ansiToUnicode(registro.nome) + ')';
    return nome;
}

void Recusados::recusado(const RegistroLido &registro, const QString &palavras) {
    // The site lacks the record unless it took an earlier version (a change, "A") or holds it as
    // it stands (the event, sent whatever its mark).
    const bool faltaNoSite = registro.pendente() && !registro.alteracao();
    const QString texto = "Site recusou " + nomeDoRegistro(registro) + ": " + palavras;
    emit m_relatos.statusAlterado(texto);
    m_respostas.recusado(palavras);
    const RecusasDoSite::Aviso aviso = m_recusas.recusa(registro.registro(), palavras, faltaNoSite);
    if (aviso.novo) {
        emit m_relatos.logAdicionado(texto);
        mostra();
    }
    if (aviso.proximoEnvioEm)
        emit m_relatos.logAdicionado(
            QStringLiteral("%1 recusado %2 vezes seguidas: proximo envio as %3, ou antes por "
                           "Enviar.")
                .arg(nomeDoRegistro(registro), QString::number(aviso.seguidas),
                     m_regional.timeOfDayIn(*aviso.proximoEnvioEm)));
}

bool Recusados::erroDoServidor(const RegistroLido &registro, const QString &palavras) {
    if (!m_respostas.erroDoServidor(registro.registro())) {
        recusado(registro, palavras);
        return false;
    }
    // Record after record failing so is the site failing, not them: none of them is refused.
    for (const Registro &seguido : m_respostas.seguidosDoServidor())
        m_recusas.retira(seguido);
    mostra();
    return true;
}

void Recusados::aceito(const RegistroLido &registro) {
    m_respostas.aceito();
    if (m_recusas.aceita(registro.registro())) {
        emit m_relatos.logAdicionado("Site aceitou " + nomeDoRegistro(registro));
        mostra();
    }
}

bool Recusados::aguardaSuaVez(const RegistroLido &registro, bool doOperador) {
    if (doOperador || m_recusas.vazia())
        return false;
    const std::optional<RecusasDoSite::Relogio::duration> espera =
        m_recusas.esperaParaEnviar(registro.registro());
    if (!espera)
        return false;
    m_respostas.adiado();
    emit m_relatos.statusAlterado(nomeDoRegistro(registro) +
                                  " recusado pelo site: proximo envio as " +
                                  m_regional.timeOfDayIn(*espera));
    return true;
}

bool Recusados::aguardaRecusado(const RegistroLido &registro) const {
    if (m_recusas.vazia())
        return false;
    const QList<Registro> referidos = m_formularios.referidos(registro);
    return std::any_of(referidos.begin(), referidos.end(), [this](const Registro &referido) {
        return m_recusas.seguraQuemReferir(referido);
    });
}

bool Recusados::dispensado(const RegistroLido &registro) const {
    return m_recusas.recusado(registro.registro()) || aguardaRecusado(registro);
}

void Recusados::mostra() {
    m_conferencia.recusados(m_recusas.porTabela());
    emit m_relatos.pendentesAlterados(m_conferencia.pendentes());
}

} // namespace vak
