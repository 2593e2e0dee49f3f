#pragma once

#include "base/regional.h"
#include "dados/registrolido.h"
#include "dados/tabelas.h"

#include <QByteArray>
#include <QList>
#include <optional>

namespace vak {

// The upload form of a record, built from its value and its table's description: a list of
// "name=value" lines in the order the site reads them, values in Windows-1252 bytes, numbers,
// dates and times written under the regional settings. Every form opens with the same three
// lines ("cadastra=sim", "MM_insert=form1", the organiser's CONTROLEWEB).
class Formularios {
public:
    explicit Formularios(Regional regional);

    QList<QByteArray> formulario(const RegistroLido &registro) const;
    // The records of other tables that form names (its lines with a `referencia`), by the keys
    // it sends.
    QList<Registro> referidos(const RegistroLido &registro) const;

private:
    // The value of a line, or nothing when the line is left out.
    std::optional<QByteArray> valor(const Campo &campo, const ValorLido &lido) const;
    QByteArray escrito(const ValorLido &lido, Formato formato) const;

    Regional m_regional;
};

} // namespace vak
