#pragma once

#include "base/dbsettings.h"
#include "base/errors.h"
#include "dados/registrolido.h"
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

// The data module: the one way into the timing system's database. It owns the connection and
// the seven datasets, scopes them to the event the timing system has open, and keeps the
// categories and vehicles scoped to the current championship. It hands the engine the uploaded
// tables' records as values (vak::RegistroLido) and stores their marks from them; the datasets
// and their rows stay its own. It lives on the transfer engine's thread (moveToThread), and only
// the engine uses it.
class TDM : public QObject {
    Q_OBJECT
public:
    explicit TDM(QObject *parent = nullptr);

    // The row model of the two tables that are read and never uploaded (those of the uploaded
    // ones are in their descriptions): the columns the tool reads, in order, with the type it
    // holds them as. Other columns of the tables are never read.
    static const QList<vak::FieldDef> camposOrganizador;
    static const QList<vak::FieldDef> camposConfiguracao;

    // The connect step: connects anew with `settings` and opens the datasets
    // scoped to the event CONFIGURACAO.COD_EVENTO_ABERTO names: that event,
    // its championship (with the cascade), and its results. Database errors
    // throw vak::Error.
    void conectabanco(const vak::DbSettings &settings);
    // From any thread: the database call in flight, and every later one, ends at once (a close);
    // false when the call is a TLS login that cannot be cut (see DbConnection::interrupt()).
    bool interrompe();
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

    // ---- The records, as values ----

    // The organiser's CONTROLEWEB, which every form opens with (RegistroLido::controleWeb): the
    // site's key, never shown; empty when there is no organiser row.
    QByteArray controleWeb() const;

    // Reads a table whose transfer walks every row anew: bound to its scope again, or re-read as
    // it stands (its description says which).
    void releParaEnviar(vak::Tabela tabela);
    // The table's rows as last read, and one of them (0 <= linha < registros()) as a value.
    int registros(vak::Tabela tabela) const;
    vak::RegistroLido registro(vak::Tabela tabela, int linha) const;
    // The table's current row (that of the scope the other tables follow); none when the table
    // has no row.
    std::optional<vak::RegistroLido> registroAtual(vak::Tabela tabela) const;
    // Reads the table's dataset again from the database (the marks the transfer wrote and any the
    // timing system wrote meanwhile) and says whether a row still holds the cycle back. Every row
    // is visited; a row the caller excuses (`dispensada`: the engine's records the site refused
    // and those that wait for them) holds nothing.
    bool seguraOCiclo(vak::Tabela tabela,
                      const std::function<bool(const vak::RegistroLido &)> &dispensada);

    // ---- The upload mark (dados/tabelas.h says what its values mean) ----
    // Each takes a record of the table's latest read.

    // Stores the record's mark, the site having confirmed it, while the columns its form was
    // made of still hold what was read; behind: this returns once the store is on its way, and
    // the server works on it while the next record is uploaded. A store running behind is
    // finished first (concluiMarca: call it before, to hear what it came to). When this store
    // cannot start, returns why; the row then stays in edit (the next store stores it again).
    std::optional<vak::Error> marcaAtras(const vak::RegistroLido &registro);
    // Finishes the store running behind: what it came to; nothing when none runs. A row that
    // changed before its store gets "A" when its table takes changes and its mark is still what
    // was read.
    std::optional<vak::DesfechoDaMarca> concluiMarca();
    // An insert the site answered "existe" in a table that takes changes: "A" stored at once in
    // the record's row while it still holds what was read (Gravada; MarcaMudou when it changed,
    // Falhou), so that the record goes again as a change: once stored, `registro` is read again
    // (its mark, and the form's lines of it, read "A").
    vak::DesfechoDaMarca marcaAlteracao(vak::RegistroLido &registro);

    // ---- What the grids show ----

    // The table's rows as last read, read-only.
    const vak::Dataset &leitura(vak::Tabela tabela) const;
    // `mudou` runs on every change of the table's rows (a read, a store); one per table.
    void acompanhaMudancas(vak::Tabela tabela, const std::function<void()> &mudou);

    // The championship cascade: re-scopes categories and vehicles to the
    // championship of the current row (0 when there is none).
    void qryCampeonatoAfterScroll();

private:
    // The dataset of an uploaded table, selecting what its description says.
    vak::Dataset &dataset(vak::Tabela tabela);
    const vak::Dataset &dataset(vak::Tabela tabela) const;
    // Closes the table's dataset, binds its parameter to the column its description's scope names
    // in the other dataset's current row as it stands, and opens it again.
    void escopa(vak::Tabela tabela);
    // The record's row made current, as read; throws vak::Error when the table was read again
    // since and that row holds another record.
    vak::Dataset &linhaDo(const vak::RegistroLido &registro);

    struct MarcaAtras {
        vak::Tabela tabela;
        int linha;
        bool jaMarcado;
        QByteArray codigo;
    };
    static MarcaAtras marcaDe(const vak::RegistroLido &registro);
    static vak::DesfechoDaMarca desfecho(const MarcaAtras &marca, vak::DesfechoDaMarca::Tipo tipo,
                                         bool linhaMudou,
                                         std::optional<vak::Error> erro = std::nullopt);

    // Where each line of a table's form, each status text and the key are read from: places
    // in the dataset's columns (-1: none).
    struct Leitor {
        QList<int> valores; // per form line; -1 for a line of the championship
        int chave = -1;
        int marca = -1;
        int inicio = -1;
        int existe = -1;
        int nome = -1;
    };
    std::array<Leitor, 5> m_leitores;

    vak::DbConnection ZConnection;

    vak::Dataset qryCampeonato;
    vak::Dataset qryOrganizador;
    vak::Dataset qryEvento;
    vak::Dataset qryConfiguracao;
    vak::Dataset qryVeiculo;
    vak::Dataset qryCategoria;
    vak::Dataset qryResultado;

    std::optional<MarcaAtras> m_marcaAtras;
};
