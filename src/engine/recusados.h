#pragma once

#include "base/regional.h"
#include "dados/registrolido.h"
#include "engine/recusas.h"

#include <QString>
#include <optional>

namespace vak {

class ConferenciaDaVigia;
class Formularios;
class RelatosDoMotor;

// The site's refusals of the run's records, as the operator follows them: which records the site
// refused (RecusasDoSite) and what it made of the current work's uploads (RespostasDoSite), told
// through the engine's reports (the status line, the operator log, the refused counts). On the
// engine's thread.
class Recusados {
public:
    // Everything given must outlive this.
    Recusados(RelatosDoMotor &relatos, ConferenciaDaVigia &conferencia,
              const Formularios &formularios, const Regional &regional);

    // A piece of work begins: nothing posted yet.
    void trabalhoIniciado() { m_respostas.trabalhoIniciado(); }
    // The site refused the record with `palavras` (as the operator reads them): the status line
    // says which record and the site's words, the operator log too when the record was not
    // refused before or the words changed, and from its third refusal in a row on when it goes
    // next; while the site lacks the record, what names it waits.
    void recusado(const RegistroLido &registro, const QString &palavras);
    // A server error on the record's upload (`palavras` as the operator reads it): its refusal,
    // unless it is the third in a row, none taken between: the site fails as a whole, those
    // refusals are withdrawn and this returns true.
    bool erroDoServidor(const RegistroLido &registro, const QString &palavras);
    // The site took the record: the log says so when it had refused it.
    void aceito(const RegistroLido &registro);
    // Whether the record, refused three times in a row, waits for its turn (never in the
    // operator's work, `doOperador`): the status line says when it goes.
    bool aguardaSuaVez(const RegistroLido &registro, bool doOperador);
    // Whether the record's form names a record the site refused and lacks: it waits.
    bool aguardaRecusado(const RegistroLido &registro) const;
    // Whether the record holds nothing back: the site refused it, or it waits for one it refused.
    bool dispensado(const RegistroLido &registro) const;
    // Keeps only the refusals of the table's records still pending (their keys).
    void mantemPendentes(Tabela tabela, const QList<qint32> &pendentes) {
        m_recusas.mantemPendentes(tabela, pendentes);
    }
    bool vazio() const { return m_recusas.vazia(); }
    // Once, at the end of a work that ran its course: the site's words when it took nothing
    // (RespostasDoSite::recusouTudo).
    std::optional<QString> recusouTudo() { return m_respostas.recusouTudo(); }
    // Tells the window the refused records' counts.
    void mostra();

private:
    // The record as the operator reads it named.
    static QString nomeDoRegistro(const RegistroLido &registro);

    RelatosDoMotor &m_relatos;
    ConferenciaDaVigia &m_conferencia;
    const Formularios &m_formularios;
    const Regional &m_regional;
    RecusasDoSite m_recusas; // for the run
    RespostasDoSite m_respostas;
};

} // namespace vak
