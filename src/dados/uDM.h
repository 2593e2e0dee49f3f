#pragma once

#include "base/dbsettings.h"
#include "base/errors.h"
#include "dados/tabelas.h"
#include "db/dataset.h"
#include "db/dbconnection.h"

#include <QObject>
#include <array>
#include <functional>
#include <optional>

namespace vak {

// What storing the mark of a record the site confirmed came to; the engine decides from it.
struct DesfechoDaMarca {
    enum class Tipo {
        Gravada,    // the mark stored: the site holds the row as it stands
        GravadaA,   // the row changed before its mark was stored, so the site holds an older
                    // version: "A" stored instead (a table that takes changes), so that its next
                    // upload, after a restart too, is a change
        MarcaMudou, // the row changed and no "A" went in: its mark changed meanwhile, the row is
                    // gone, or the table takes no changes; what the timing system wrote stands
        Falhou,     // the store failed: `erro`
    };
    Tipo tipo;
    vak::Tabela tabela;
    QByteArray codigo; // the record's key, as read
    bool jaMarcado;    // the record was not pending when read
    bool linhaMudou;   // the row had changed (GravadaA, MarcaMudou, or the store of "A" failed)
    std::optional<vak::Error> erro;
};

} // namespace vak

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
    // The keys of the table's pending rows as last read (those contaPendentes() counts).
    QList<qint32> chavesPendentes(vak::Tabela tabela) const;

    // ---- The upload mark (dados/tabelas.h says what its values mean) ----

    // Whether the current row of the table's dataset is pending, and whether its next upload is
    // a change.
    bool pendente(vak::Tabela tabela);
    bool alteracao(vak::Tabela tabela);
    // Reads the table's dataset again from the database (the marks the transfer wrote and any the
    // timing system wrote meanwhile) and says whether a row still holds the cycle back. Every row
    // is visited; a row the caller excuses (`dispensada`, asked with that row current: the engine's
    // records the site refused and those that wait for them) holds nothing.
    bool seguraOCiclo(vak::Tabela tabela, const std::function<bool()> &dispensada);

    // Stores the mark of the current row of the table's dataset, the site having confirmed it,
    // while the columns its form was made of still hold what was read; behind: this returns once
    // the store is on its way, and the server works on it while the next record is uploaded.
    // The previous store behind must have been finished (concluiMarca). When this store cannot
    // start, returns why; the row then stays in edit (the next move stores it again).
    std::optional<vak::Error> marcaAtras(vak::Tabela tabela);
    // Finishes the store running behind: what it came to; nothing when none runs. A row that
    // changed before its store gets "A" when its table takes changes and its mark is still what
    // was read.
    std::optional<vak::DesfechoDaMarca> concluiMarca();
    // An insert the site answered "existe" in a table that takes changes: "A" stored at once in
    // the current row while it still holds what was read (Gravada; MarcaMudou when it changed,
    // Falhou), so that the record goes again as a change.
    vak::DesfechoDaMarca marcaAlteracao(vak::Tabela tabela);

private:
    struct MarcaAtras {
        vak::Tabela tabela;
        int linha;
        bool jaMarcado;
        QByteArray codigo;
    };
    MarcaAtras marcaLinhaAtual(vak::Tabela tabela);
    static vak::DesfechoDaMarca desfecho(const MarcaAtras &marca, vak::DesfechoDaMarca::Tipo tipo,
                                         bool linhaMudou,
                                         std::optional<vak::Error> erro = std::nullopt);
    std::optional<MarcaAtras> m_marcaAtras;
};
