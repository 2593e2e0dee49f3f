#pragma once

#include "base/regional.h"
#include "dados/tabelas.h"

#include <QByteArray>
#include <QList>
#include <optional>

class TDM;

namespace vak {

class Dataset;
class Field;

// The upload form of a table's current record, built from its description and the data module's
// current rows: a list of "name=value" lines in the order the site reads them, values in
// Windows-1252 bytes, numbers, dates and times written under the regional settings. Every form
// opens with the same three lines ("cadastra=sim", "MM_insert=form1", the organiser's
// CONTROLEWEB).
class Formularios {
public:
    // dm must outlive this object.
    Formularios(TDM &dm, Regional regional);

    QList<QByteArray> formulario(const TabelaWeb &tabela) const;
    // The organiser's CONTROLEWEB, as every form sends it: the site's key, never shown.
    QByteArray controleWeb() const;
    // The records of other tables that form names (its lines with a `referencia`), by the keys
    // it sends.
    QList<Registro> referidos(const TabelaWeb &tabela) const;

private:
    // The value of a line, or nothing when the line is left out.
    std::optional<QByteArray> valor(const Campo &campo, Dataset &linha) const;
    // The column a line of the row or of the championship takes its value from.
    Field &coluna(const Campo &campo, Dataset &linha) const;
    QByteArray escrito(const Field &coluna, Formato formato) const;

    TDM &m_dm;
    Regional m_regional;
};

} // namespace vak
