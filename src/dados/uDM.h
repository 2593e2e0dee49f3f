#pragma once

#include "base/dbsettings.h"
#include "dados/tabelas.h"
#include "db/dataset.h"
#include "db/dbconnection.h"

#include <QObject>
#include <array>

// The data module: the one way into the timing system's database. It owns the
// connection and the seven datasets, scopes them to the event the timing
// system has open, and keeps the categories and vehicles scoped to the
// current championship. It lives on the transfer engine's thread (moveToThread), and only the
// engine uses it.
class TDM : public QObject {
    Q_OBJECT
public:
    explicit TDM(QObject *parent = nullptr);

    // The row model of the two tables that are read and never uploaded (those of the uploaded
    // ones are in their descriptions): the columns the tool reads, in order, with the type it
    // holds them as. Other columns of the tables are never read.
    static const QList<vak::FieldDef> camposOrganizador;
    static const QList<vak::FieldDef> camposConfiguracao;

    vak::DbConnection ZConnection;

    vak::Dataset qryCampeonato;
    vak::Dataset qryOrganizador;
    vak::Dataset qryEvento;
    vak::Dataset qryConfiguracao;
    vak::Dataset qryVeiculo;
    vak::Dataset qryCategoria;
    vak::Dataset qryResultado;

    // The dataset of an uploaded table, selecting what its description says.
    vak::Dataset &dataset(vak::Tabela tabela);
    const vak::Dataset &dataset(vak::Tabela tabela) const;

    // The championship cascade: re-scopes categories and vehicles to the
    // championship of the current row (0 when there is none).
    void qryCampeonatoAfterScroll();

    // The connect step: connects anew with `settings` and opens the datasets
    // scoped to the event CONFIGURACAO.COD_EVENTO_ABERTO names: that event,
    // its championship (with the cascade), and its results. Database errors
    // throw vak::Error.
    void conectabanco(const vak::DbSettings &settings);
    // Closes the table's dataset, binds its parameter to the column its description's scope names
    // in the other dataset's current row as it stands, and opens it again.
    void escopa(vak::Tabela tabela);
    // After the connect step: why there is nothing to send (no CONFIGURACAO
    // row, no event with the code it names, or the event's championship
    // missing), in the operator's words; empty when the open event and its
    // championship exist.
    QString semEventoAberto();

    // One statement listing the records of the open event's scope that a cycle would send, as
    // the datasets above select them after the connect step, the open event itself left out
    // (every cycle sends it): rows of (table in the cycle's order, 0 to 4; CODIGO; WEB). It reads
    // CONFIGURACAO and the event anew, through the keys the timing system's tables have. Made of
    // each table's scope for the watch, as its description writes it.
    static const char *sqlPendentesDoEvento();

    // How many records of the open event's scope the cycle would still send,
    // per table in the cycle's order (championship, categories, event,
    // vehicles, results): the rows of the five datasets, as last read, whose
    // mark is not "S" (every row the results query selects). Reads nothing
    // from the database.
    std::array<int, 5> contaPendentes() const;
};

// The data module the program entry creates before the window; everything
// else is handed the data module it works on.
extern TDM *DM;
