#pragma once

#include "base/tabela.h"
#include "db/fieldvalue.h"

#include <QByteArray>
#include <QList>
#include <optional>

namespace vak {

// The upload mark, the column WEB of every uploaded table: what its values mean to the tool, said
// here once; the selects, the watch's statement, the transfers, the completeness test and the
// count read it through this.
//
// A record is pending, and a transfer sends it, unless its mark is exactly "S" (the site holds the
// row as it stands): "N" (waits), "A" (changed since it was sent), "s", "" and NULL are all sent.
// Two readings differ from that one, on purpose:
// - The completeness test after each stage of the cycle holds the cycle only on exactly "N", the
//   mark the timing system gives a record that waits: one marked "A" (by the tool, for a change),
//   "n", "" or NULL (by hand) is sent but does not stop the cycle, so that only what the timing
//   system says waits holds back the later tables.
// - The results select keeps its own filter "web<>'S'" byte for byte, as the timing system's
//   users read it: the server's comparison, under which a NULL mark is never selected and "s"
//   equals "S". The watch reads the results through that filter too, so that it lists what the
//   results transfer would send; the other tables it reads with pendenteNoServidor().
struct MarcaWeb {
    static const QByteArray coluna;     // "WEB"
    static const QByteArray enviado;    // "S", the only mark the tool stores but "A"
    static const QByteArray alterado;   // "A": the site takes the record's next upload as a change
    static const QByteArray aguardando; // "N"
    static bool pendente(const QByteArray &marca) { return marca != enviado; }
    static bool seguraOCiclo(const QByteArray &marca) { return marca == aguardando; }
    // The record's next upload is a change: the site replaces its copy.
    static bool alteracao(const QByteArray &marca) { return marca == alterado; }
};

// How a form writes a value (numbers, dates and times under the regional settings, in the
// Windows-1252 bytes the site reads).
enum class Formato {
    Texto,       // the column's text as stored
    Inteiro,     // decimal digits
    Numero,      // the general number: up to 15 significant digits, the regional separator
    Arredondado, // rounded to a whole number
    Data,        // the regional short date
    Hora,        // the regional long time
};

// Where a form line's value comes from.
enum class Origem {
    // The column of the table's current row.
    Linha,
    // The current championship's CODIGO. `coluna`, when named, is the row's own column that holds
    // that code while the row is in scope: the mark is guarded on it.
    Campeonato,
    // The line "name=sim", only when the row's `coluna` is "A" (a record corrected since it was
    // sent: the site replaces what it has); otherwise the form has no such line.
    Alteracao,
};

// One line of a form: its name and where its value comes from.
struct Campo {
    const char *nome;
    const char *coluna;
    Formato formato = Formato::Texto;
    Origem origem = Origem::Linha;
    // The value is the key of a record of that table (the results' vehicle, category and event,
    // the championship of the others): a record whose form names one the site lacks waits for it.
    std::optional<Tabela> referencia = std::nullopt;
};

// How a dataset is kept to the open event: its select's parameter takes the value of a column of
// another dataset's current row (0 when that one has none).
struct Escopo {
    const char *parametro;
    std::optional<Tabela> origem; // none: the CONFIGURACAO row
    const char *coluna;
};

// Everything that sets one uploaded table apart: what its dataset selects and how it is scoped,
// how its transfer walks it, the form its records are posted with, what the operator reads.
// The five tables share one attempt, one walk, one stage of the cycle and one form builder, and
// differ only in this.
struct TabelaWeb {
    Tabela tabela;

    // ---- The dataset ----
    const char *nomeDataset; // as its errors name it
    const char *nome;        // of the table, as its update statements name it
    const char *chave;       // the column a store finds the row by
    const char *consulta;    // the select, its parameter named ":name"
    // The row model: the columns the tool reads, in order, with the type it holds them as. Other
    // columns of the table are never read.
    QList<FieldDef> campos;
    Escopo escopo;
    // What the database watch asks of this table, after "SELECT n, key, WEB FROM table": the
    // same scope written for the server, and only the rows a cycle would send. None: the watch
    // does not look (the event: every cycle sends it).
    const char *escopoNaVigia;

    // ---- The transfer ----
    bool todasAsLinhas;    // every row of the dataset, else its current row only
    bool mesmoJaEnviado;   // sent whatever its mark (the open event)
    bool reescopaAoEnviar; // bound to its scope anew before the walk, else re-read as it stands
    const char *caminho;
    // After "cadastra=sim", "MM_insert=form1" and the organiser's CONTROLEWEB, which every form
    // opens with.
    QList<Campo> formulario;

    // ---- What the operator reads ----
    // Status messages; a column, when named, is appended as the operator reads it.
    const char *inicio;
    const char *colunaInicio;
    const char *sucesso;
    const char *existe;
    const char *colunaExiste;
    const char *jaEnviado;
    // The cycle's log lines before the stage and when the stage is incomplete.
    const char *etapa;
    const char *incompleta;
    // One record as the operator reads it named: the word, then its key and, when named, the
    // column that holds its name ("Veiculo 100 (Joao)").
    const char *registro;
    const char *colunaNome;

    // The row's columns the form's values come from, in the form's order, once each: the mark is
    // stored only while they still hold what was read, so a record changed while the site took
    // it stays pending and is sent again.
    QList<QByteArray> colunasEnviadas() const;
    // Whether the site takes a change of a record it holds: the form carries the mark `WEB`, and
    // a record marked "A" replaces the site's copy (a result's "alterar=sim", a vehicle's own
    // mark). Without it, the site keeps the first version it took of a record.
    bool recebeAlteracao() const;
};

const TabelaWeb &tabelaWeb(Tabela tabela);

} // namespace vak
