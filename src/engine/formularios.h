#pragma once

#include "base/regional.h"

#include <QByteArray>
#include <QList>

class TDM;

namespace vak {

// The upload forms of the five tables, built from the data module's current rows: each a list of
// "name=value" lines in the order the site reads them, values in Windows-1252 bytes, numbers,
// dates and times written under the regional settings. Every form opens with the same three
// lines ("cadastra=sim", "MM_insert=form1", the organiser's CONTROLEWEB).
class Formularios {
public:
    // dm must outlive this object.
    Formularios(TDM &dm, Regional regional);

    QList<QByteArray> campeonato() const;
    QList<QByteArray> categoria() const;
    QList<QByteArray> evento() const;
    QList<QByteArray> veiculo() const;
    // A result marked "A" ends with "alterar=sim": the site replaces what it has.
    QList<QByteArray> resultado() const;

private:
    QList<QByteArray> cabecalho() const;
    QByteArray campeonatoAtual() const;
    QByteArray ansi(const QString &texto) const;

    TDM &m_dm;
    Regional m_regional;
};

} // namespace vak
