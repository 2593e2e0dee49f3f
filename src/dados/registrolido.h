#pragma once

#include "base/tabela.h"
#include "dados/tabelas.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QTime>
#include <variant>

namespace vak {

// A form line's value as read, in the type its Formato writes: the bytes of a text (Texto, the
// mark of an Alteracao line among them), a whole number (Inteiro), a number (Numero,
// Arredondado), a date (Data), a time of day (Hora).
using ValorLido = std::variant<QByteArray, qint32, double, QDate, QTime>;

// One record of an uploaded table as the data module read it: what its upload, the guard of its
// mark and the operator's texts need, held by value (nothing of it points into a dataset). The
// data module stores its mark from it (TDM::marcaAtras); `linha` is the row it was read from,
// the data module's own business, good until the table is read again.
struct RegistroLido {
    Tabela tabela = Tabela::Campeonato;
    int linha = 0;
    qint32 codigo = 0; // the key (the description's `chave`)
    QByteArray marca;  // WEB as read (MarcaWeb)
    // The organiser's CONTROLEWEB, which every form opens with: the site's key, never shown.
    QByteArray controleWeb;
    // One value per line of the table's form (TabelaWeb::formulario), in its order.
    QList<ValorLido> valores;
    // The columns the description's status texts and name append (colunaInicio, colunaExiste,
    // colunaNome), Windows-1252 bytes; empty when it names none.
    QByteArray textoInicio;
    QByteArray textoExiste;
    QByteArray nome;

    Registro registro() const { return {tabela, codigo}; }
    bool pendente() const { return MarcaWeb::pendente(marca); }
    // Its next upload is a change.
    bool alteracao() const { return MarcaWeb::alteracao(marca); }
};

} // namespace vak
