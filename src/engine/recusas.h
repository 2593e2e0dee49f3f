#pragma once

#include "base/tabela.h"

#include <QList>
#include <QString>
#include <array>
#include <map>

namespace vak {

// The records the site refused in this run, on the engine's thread: a reply that was neither
// "ok" nor "existe" from a site that answered. Such a record stays pending and goes again in
// every cycle; it does not hold the cycle back, but what names it waits for it while the site
// lacks it. Kept until the site takes the record, or the record is no longer pending; at most
// one entry per record, its words bounded by whoever records them.
class RecusasDoSite {
public:
    // The site refused `registro` with `palavras`. `faltaNoSite`: the site lacks the record (an
    // insert of a pending record), so what names it waits; a refused change, or the event sent
    // again while the site holds it, holds nothing. True when the operator is to be told: the
    // record was not refused before, or the site's words changed.
    bool recusa(Registro registro, const QString &palavras, bool faltaNoSite);
    // The site took `registro`: true when it had refused it.
    bool aceita(Registro registro);
    // Keeps only the refusals of the table's records that are still pending, by their keys.
    void mantemPendentes(Tabela tabela, QList<qint32> pendentes);

    bool vazia() const { return m_recusas.empty(); }
    bool recusado(Registro registro) const { return m_recusas.contains(registro); }
    // Whether what names `registro` waits for it.
    bool seguraQuemReferir(Registro registro) const;
    // The refused records, per table in Tabela's order.
    std::array<int, 5> porTabela() const;

private:
    struct Recusa {
        QString palavras;
        bool faltaNoSite;
    };
    std::map<Registro, Recusa> m_recusas;
};

} // namespace vak
