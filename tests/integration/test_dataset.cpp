#include "base/errors.h"
#include "dados/tabelas.h"
#include "db/dataset.h"
#include "db/dbconnection.h"
#include "environment.h"
#include "testdatabase.h"

#include <gtest/gtest.h>

#include <QScopeGuard>
#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <string>

using vak::Dataset;
using vak::DbConnection;
using vak::FieldDef;
using vak::FieldType;

namespace {

// The message of a store whose UPDATE matched no row when no storeGuard is set. The tests that set
// a guard expect the exception type vak::RowChanged instead.
const QString kStoreFailed =
    QStringLiteral("0 record(s) updated. Only one record should have been updated.");

// Turns a thrown vak::Error into its message so that a test can compare it in one line. Exceptions
// of other types pass through and fail the test. A run without an error gives "(no error)", which
// matches no real message and which some tests compare against to prove success.
QString errorOf(const std::function<void()> &action) {
    try {
        action();
    } catch (const vak::Error &error) {
        return error.message();
    }
    return QStringLiteral("(no error)");
}

// Each test gets its own db. Datasets built inside a test body are destroyed before it, since a
// fixture's members outlive the locals of the test.
class DatasetTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        // This only hands over the settings. The connection is made later, when a dataset is
        // opened or db.open() is called.
        db.setSettings(testDb().settings());
    }

    // A championship dataset selecting by :codigo, keyed by CODIGO, as the data module has it.
    std::unique_ptr<Dataset>
    campeonato(QList<FieldDef> fields = vak::tabelaWeb(vak::Tabela::Campeonato).campos) {
        // The select returns nothing until :codigo is bound and the dataset opened. Tests pass
        // their own field list to vary what is declared, such as a smaller size. The table is
        // named without a schema, so the connection's settings have to select vak, where the tests
        // seed their rows.
        return keyedByCodigo(std::make_unique<Dataset>(
            QStringLiteral("qryCampeonato"), db,
            QStringLiteral("select * from campeonato\nwhere codigo=:codigo\norder by campeonato"),
            "campeonato", std::move(fields)));
    }
    // Every championship, by code.
    std::unique_ptr<Dataset> allCampeonatos() {
        // The fixed order lets tests speak of rows by position: with codes 3 and 4 seeded, row 0
        // is code 3 and next() goes to code 4.
        return keyedByCodigo(std::make_unique<Dataset>(
            QStringLiteral("qryTodos"), db,
            QStringLiteral("select * from campeonato order by CODIGO"), "campeonato",
            vak::tabelaWeb(vak::Tabela::Campeonato).campos));
    }
    static std::unique_ptr<Dataset> keyedByCodigo(std::unique_ptr<Dataset> dataset) {
        // setKeyColumn throws when the column is not among the declared fields, so a list given to
        // campeonato() has to contain CODIGO.
        dataset->setKeyColumn("CODIGO");
        return dataset;
    }
    QString webInDatabase(int codigo) {
        // Asks the database itself, not the dataset's copy of the row. When no row has this code,
        // both value(0) calls fall back to a default and the result is an empty string.
        return testDb()
            .query(QStringLiteral("SELECT WEB FROM vak.campeonato WHERE CODIGO = %1").arg(codigo))
            .value(0)
            .value(0);
    }

    // Shared by every dataset the fixture's helpers build, so one db.close() reaches all of them.
    DbConnection db;
};

TEST_F(DatasetTest, RecordCountIsKnownRightAfterOpen) {
    // seq_1_to_40 is a virtual table of MariaDB's Sequence engine. It yields the numbers 1 to 40
    // without being created, so one statement inserts C1 to C40.
    testDb().exec(QStringLiteral("INSERT INTO vak.campeonato (CODIGO, CAMPEONATO) "
                                 "SELECT seq, CONCAT('C', seq) FROM seq_1_to_40"));
    auto all = allCampeonatos();
    all->open();
    // The full count is there before any move, and asking for it does not disturb the position:
    // the dataset still stands on code 1 below.
    EXPECT_EQ(all->recordCount(), 40);
    EXPECT_FALSE(all->eof());
    EXPECT_EQ(all->fieldByName("CODIGO").asInteger(), 1);
}

TEST_F(DatasetTest, ALongResultReadsAndStoresEachRowInItsPlace) {
    // Rows are held many to a block: a thousand cross several blocks' bounds.
    testDb().exec(QStringLiteral("INSERT INTO vak.campeonato (CODIGO, CAMPEONATO, WEB) "
                                 "SELECT seq, CONCAT('C', seq), IF(seq % 7 = 0, NULL, 'N') "
                                 "FROM seq_1_to_1000"));
    auto all = allCampeonatos();
    const int codigo = all->fieldIndex("CODIGO");
    const int nome = all->fieldIndex("CAMPEONATO");
    const int web = all->fieldIndex("WEB");
    for (int round = 0; round < 2; ++round) { // again after a close: the blocks are reused
        SCOPED_TRACE(round);
        all->open();
        ASSERT_EQ(all->recordCount(), 1000);
        for (int row = 0; row < 1000; ++row) {
            const int expected = row + 1;
            ASSERT_EQ(all->textAt(row, codigo), QByteArray::number(expected)) << row;
            ASSERT_EQ(all->textAt(row, nome), "C" + QByteArray::number(expected)) << row;
            ASSERT_EQ(std::holds_alternative<std::monostate>(all->valueAt(row, web)),
                      expected % 7 == 0)
                << row;
        }
        all->close();
    }

    all->open();
    all->moveTo(998);
    all->edit();
    all->fieldByName("WEB").setText("X");
    all->cancel();
    EXPECT_EQ(all->textAt(998, web), "N") << "the row as read again";
    all->edit();
    all->fieldByName("WEB").setText("S");
    all->post();
    EXPECT_EQ(all->textAt(998, web), "S");
    EXPECT_EQ(all->textAt(997, web), "N");
    EXPECT_EQ(all->textAt(999, web), "N");
    EXPECT_EQ(webInDatabase(999), "S");
    EXPECT_EQ(testDb()
                  .query(QStringLiteral("SELECT COUNT(*) FROM vak.campeonato WHERE WEB = 'S'"))
                  .value(0)
                  .value(0),
              "1");
}

TEST_F(DatasetTest, ReadsEveryKindOfValue) {
    testDb().exec(QStringLiteral(
        "INSERT INTO vak.RESULTADOS (CODIGO, COD_EVENTO, LADO_PISTA, `DATA`, HORA, TFINAL, "
        "DT_HR_ATUAL) VALUES (5, -7, 'ESQ', '2025-06-14', '14:05:09', 6.125, "
        "'2025-06-14 14:05:10');"
        "INSERT INTO vak.evento (CODIGO, IMG_QRCODE) VALUES (1, X'00FF0D0A');"));
    // The select fetches the whole table, but just the fields listed here can be read. Each is
    // declared with the kind its column must have, which open() checks.
    Dataset results(QStringLiteral("qryResultado"), db, QStringLiteral("select * from RESULTADOS"),
                    "RESULTADOS",
                    {{"CODIGO", FieldType::Integer},
                     {"COD_EVENTO", FieldType::Integer},
                     {"LADO_PISTA", FieldType::Text, 8},
                     {"DATA", FieldType::Date},
                     {"HORA", FieldType::Time},
                     {"TFINAL", FieldType::Float},
                     {"DT_HR_ATUAL", FieldType::DateTime}});
    results.open();
    // Field names are looked up without regard to case.
    EXPECT_EQ(results.fieldByName("cod_evento").asInteger(), -7);
    // A field's own name is the dataset's name followed by the column as declared, with nothing
    // between them.
    EXPECT_EQ(results.fieldByName("COD_EVENTO").name(), QStringLiteral("qryResultadoCOD_EVENTO"));
    EXPECT_EQ(results.fieldByName("LADO_PISTA").asText(), "ESQ");
    EXPECT_EQ(results.fieldByName("DATA").asDate(), QDate(2025, 6, 14));
    EXPECT_EQ(results.fieldByName("DATA").asText(), "2025-06-14");
    EXPECT_EQ(results.fieldByName("HORA").asTime(), QTime(14, 5, 9));
    // 6.125 has an exact binary form, so an exact comparison is right here.
    EXPECT_EQ(results.fieldByName("TFINAL").asFloat(), 6.125);
    EXPECT_EQ(results.fieldByName("TFINAL").asText(), "6.125");
    // Date and time values are labelled UTC so that no local clock rule can shift what the column
    // holds.
    EXPECT_EQ(results.fieldByName("DT_HR_ATUAL").asDateTime(),
              QDateTime(QDate(2025, 6, 14), QTime(14, 5, 10), Qt::UTC));

    Dataset event(QStringLiteral("qryEvento"), db, QStringLiteral("select * from evento"), "evento",
                  {{"CODIGO", FieldType::Integer}, {"IMG_QRCODE", FieldType::Blob}});
    event.open();
    // The length 4 is given because the value starts with a zero byte, at which a plain C string
    // would end. The carriage return and line feed must also arrive untouched.
    EXPECT_EQ(event.fieldByName("IMG_QRCODE").asText(), QByteArray("\x00\xFF\r\n", 4));
}

TEST_F(DatasetTest, TextLongerThanItsDeclaredSizeIsReadWhole) {
    const QString details(200, u'x');
    testDb().exec(QStringLiteral("INSERT INTO vak.campeonato (CODIGO, DETALHES) VALUES (3, '%1')")
                      .arg(details));
    auto fields = vak::tabelaWeb(vak::Tabela::Campeonato).campos;
    // The iterator points into this test's own copy of the field list, so changing the size below
    // leaves the shared table definition as it was.
    const auto detailsField = std::ranges::find(fields, QByteArray("DETALHES"), &FieldDef::name);
    ASSERT_NE(detailsField, fields.end());
    // A declared size of 10 against 200 stored characters: the size limits what setText() accepts,
    // not what is read. A cut on reading would lose text without a word.
    detailsField->size = 10;
    auto dataset = campeonato(fields);
    dataset->setParam(QStringLiteral("codigo"), 3);
    dataset->open();
    EXPECT_EQ(dataset->fieldByName("DETALHES").asText(), details.toLatin1());
}

TEST_F(DatasetTest, ValuesLongerThanAnyBufferAreReadWholeInEveryRow) {
    // Short, long, short, longer: the buffer grows and later rows still read right.
    const int lengths[] = {3, 100000, 5, 150000, 0};
    // Both columns can hold far more than a fixed fetch buffer, so each row's real length has to
    // be respected.
    testDb().exec(QStringLiteral("CREATE TABLE vak.longos (CODIGO INT, T LONGTEXT, B LONGBLOB)"));
    // The index becomes CODIGO, so the ordered select returns the rows in the order of the lengths
    // array.
    for (int i = 0; i < int(std::size(lengths)); ++i)
        testDb().exec(QStringLiteral("INSERT INTO vak.longos VALUES (%1, REPEAT('t', %2), "
                                     "REPEAT(CHAR(200), %2))")
                          .arg(i)
                          .arg(lengths[i]));
    Dataset longs(QStringLiteral("qryLongos"), db,
                  QStringLiteral("select * from longos order by CODIGO"), "longos",
                  {{"CODIGO", FieldType::Integer}, {"T", FieldType::Text}, {"B", FieldType::Blob}});
    longs.open();
    ASSERT_EQ(longs.recordCount(), int(std::size(lengths)));
    // The short rows after long ones matter as much as the long ones: 5 follows 100000 and 0
    // follows 150000, so bytes left over from the previous row would show up here.
    for (const int length : lengths) {
        SCOPED_TRACE(length);
        EXPECT_EQ(longs.fieldByName("T").asText(), QByteArray(length, 't'));
        // Byte 200 is not ASCII, so this also proves that a blob skips the text conversion and
        // comes back byte for byte.
        EXPECT_EQ(longs.fieldByName("B").asText(), QByteArray(length, char(200)));
        longs.next();
    }
}

TEST_F(DatasetTest, NullAndMissingRowsReadAsEmptyZeroAndTheZeroDate) {
    testDb().exec(QStringLiteral("INSERT INTO vak.RESULTADOS (CODIGO) VALUES (1)"));
    Dataset results(QStringLiteral("qryResultado"), db,
                    QStringLiteral("select * from RESULTADOS where CODIGO = :codigo"), "RESULTADOS",
                    {{"COD_EVENTO", FieldType::Integer},
                     {"WEB", FieldType::Text, 1},
                     {"DATA", FieldType::Date},
                     {"HORA", FieldType::Time},
                     {"TFINAL", FieldType::Float},
                     {"DT_HR_ATUAL", FieldType::DateTime}});
    // The date and time that the dataset gives when a value has none of its own. A null time reads
    // as midnight.
    const QDateTime zero(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    // Row 1 holds NULLs; code 2 has no row at all.
    for (int codigo : {1, 2}) {
        // Closing first is required: open() on an open dataset does nothing, and a new parameter
        // value takes effect at the next open.
        results.close();
        results.setParam(QStringLiteral("codigo"), codigo);
        results.open();
        // One row for code 1 (2 - 1) and none for code 2 (2 - 2). The checks below are the same
        // for both, so a caller need not test for an empty result before reading a field.
        EXPECT_EQ(results.recordCount(), 2 - codigo);
        for (const char *column : {"COD_EVENTO", "WEB", "DATA", "HORA", "TFINAL", "DT_HR_ATUAL"}) {
            const auto &field = results.fieldByName(column);
            // isNull() is what tells a missing value from a stored zero or empty text, since the
            // conversions below give the same result for both.
            EXPECT_TRUE(field.isNull()) << column;
            EXPECT_EQ(field.asText(), "") << column;
            EXPECT_EQ(field.asInteger(), 0) << column;
            EXPECT_EQ(field.asFloat(), 0.0) << column;
            EXPECT_EQ(field.asDate(), zero.date()) << column;
            EXPECT_EQ(field.asTime(), QTime(0, 0)) << column;
            EXPECT_EQ(field.asDateTime(), zero) << column;
        }
    }
}

TEST_F(DatasetTest, AcceptsTheColumnTypesOfEachKind) {
    testDb().exec(QStringLiteral(
        "CREATE TABLE vak.tipos (CODIGO INT, T TINYINT, S SMALLINT UNSIGNED, M MEDIUMINT, "
        "D DECIMAL(10,3), F FLOAT, C CHAR(3), X TEXT, E ENUM('a','b'), TS TIMESTAMP NULL, "
        "B BLOB, BIG BIGINT) CHARSET latin1;"
        "INSERT INTO vak.tipos VALUES (1, -5, 65535, -8000000, 12.345, 0.5, 'ab', 'ção', 'b', "
        "'2024-02-29 23:59:59', 'bin', 9000000000)"));
    // Several server types share one declared kind: the small integers read as Integer, DECIMAL
    // and FLOAT as Float, and CHAR, TEXT and ENUM as Text.
    Dataset types(QStringLiteral("qryTipos"), db, QStringLiteral("select * from tipos"), "tipos",
                  {{"T", FieldType::Integer},
                   {"S", FieldType::Integer},
                   {"M", FieldType::Integer},
                   {"D", FieldType::Float},
                   {"F", FieldType::Float},
                   {"C", FieldType::Text, 3},
                   {"X", FieldType::Text, 10},
                   {"E", FieldType::Text, 1},
                   {"TS", FieldType::DateTime},
                   {"B", FieldType::Blob}});
    types.open(); // BIG is not listed, so it does not matter that it cannot be held
    EXPECT_EQ(types.fieldByName("T").asInteger(), -5);
    // The largest unsigned SMALLINT. Read as a signed 16-bit number it would come out as -1.
    EXPECT_EQ(types.fieldByName("S").asInteger(), 65535);
    EXPECT_EQ(types.fieldByName("M").asInteger(), -8000000);
    // 12.345 has no exact binary form, so the comparison allows a few units in the last place. The
    // 0.5 below is exact and needs no allowance.
    EXPECT_DOUBLE_EQ(types.fieldByName("D").asFloat(), 12.345);
    EXPECT_EQ(types.fieldByName("F").asFloat(), 0.5);
    EXPECT_EQ(types.fieldByName("C").asText(), "ab");
    // Three Windows-1252 bytes for three characters, although the same text takes five bytes in
    // UTF-8.
    EXPECT_EQ(types.fieldByName("X").asText(), "\xE7\xE3o");
    EXPECT_EQ(types.fieldByName("E").asText(), "b");
    EXPECT_EQ(types.fieldByName("TS").asDateTime(),
              QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59), Qt::UTC));
    EXPECT_EQ(types.fieldByName("B").asText(), "bin");
}

TEST_F(DatasetTest, DateTimesReadAsStoredWhereTheLocalClockSkipsThem) {
    // Summer time from the third Sunday of October at midnight: 2018-10-21 00:30 never happens
    // on this clock, but the column holds it.
    vak::EnvironmentGuard environment({}, {{"TZ", "BRT3BRST,M10.3.0/0,M2.3.0/0"}});
    testDb().exec(QStringLiteral("CREATE TABLE vak.horarios (CODIGO INT, DH DATETIME, D DATE);"
                                 "INSERT INTO vak.horarios VALUES (1, '2018-10-21 00:30:00', "
                                 "'2018-10-21')"));
    Dataset times(QStringLiteral("qryHorarios"), db, QStringLiteral("select * from horarios"),
                  "horarios", {{"DH", FieldType::DateTime}, {"D", FieldType::Date}});
    times.open();
    const auto &dateTime = times.fieldByName("DH");
    EXPECT_EQ(dateTime.asText(), "2018-10-21 00:30:00");
    EXPECT_EQ(dateTime.asDate(), QDate(2018, 10, 21));
    EXPECT_EQ(dateTime.asTime(), QTime(0, 30));
    // Midnight of that day falls in the skipped hour too, so a plain DATE needs the same care as a
    // DATETIME.
    EXPECT_EQ(times.fieldByName("D").asTime(), QTime(0, 0));
    EXPECT_EQ(times.fieldByName("D").asDateTime().time(), QTime(0, 0));
}

TEST_F(DatasetTest, ZeroDatesReadAsTheEmptyDateAndStayUnchangedThroughAStore) {
    // The empty sql_mode lets the server accept '0000-00-00', which it refuses in strict mode with
    // NO_ZERO_DATE. It belongs to the session, so it has to come before the INSERT.
    testDb().exec(QStringLiteral(
        "SET SESSION sql_mode = '';"
        "CREATE TABLE vak.zeros (CODIGO INT, D DATE, DH DATETIME, H TIME, WEB VARCHAR(1));"
        "INSERT INTO vak.zeros VALUES (1, '0000-00-00', '0000-00-00 00:00:00', '00:00:00', 'N')"));
    Dataset zeros(QStringLiteral("qryZeros"), db, QStringLiteral("select * from zeros"), "zeros",
                  {{"CODIGO", FieldType::Integer},
                   {"D", FieldType::Date},
                   {"DH", FieldType::DateTime},
                   {"H", FieldType::Time},
                   {"WEB", FieldType::Text, 1}});
    zeros.setKeyColumn("CODIGO");
    // All three zero values take part in the store's condition. The condition has to carry the
    // zero dates themselves, because the 1899-12-30 they read as would match no row.
    zeros.storeGuard = {"D", "DH", "H"};
    zeros.open();
    for (const char *column : {"D", "DH"}) {
        const auto &field = zeros.fieldByName(column);
        // A zero date is a stored value and not NULL, even though its text is empty and its date
        // is the same as for NULL.
        EXPECT_FALSE(field.isNull()) << column;
        EXPECT_EQ(field.asText(), "") << column;
        EXPECT_EQ(field.asDate(), QDate(1899, 12, 30)) << column;
        EXPECT_EQ(field.asTime(), QTime(0, 0)) << column;
    }
    EXPECT_EQ(zeros.fieldByName("H").asTime(), QTime(0, 0));
    // A store guarded on the zero values finds them as read.
    zeros.edit();
    zeros.fieldByName("WEB").setText("S");
    zeros.post();
    // The mark arrived, so the guard on the zero values matched the row.
    EXPECT_EQ(testDb().query(QStringLiteral("SELECT WEB FROM vak.zeros")),
              QList<QStringList>{{"S"}});
}

// No rows are inserted, so the mismatch has to be found from the column types of the result and
// not from a value that fails to convert. In the messages, "expecting" is the declared kind and
// "actual" is the column's.
TEST_F(DatasetTest, ColumnsMissingOrOfAnotherKindKeepTheDatasetClosed) {
    const struct {
        FieldDef field;
        QString message;
    } cases[] = {
        {{"NAO_EXISTE", FieldType::Text, 1}, "qryVeiculo: Field 'NAO_EXISTE' not found"},
        {{"NUMERO_LARGADA", FieldType::Integer},
         "qryVeiculo: Type mismatch for field 'NUMERO_LARGADA', expecting: Integer actual: "
         "LargeInt"},
        {{"TMP_DIAL", FieldType::Integer},
         "qryVeiculo: Type mismatch for field 'TMP_DIAL', expecting: Integer actual: Float"},
        {{"CODIGO", FieldType::Text, 5},
         "qryVeiculo: Type mismatch for field 'CODIGO', expecting: String actual: Integer"},
        {{"FOTO_PILOTO", FieldType::Text, 5},
         "qryVeiculo: Type mismatch for field 'FOTO_PILOTO', expecting: String actual: Blob"},
        {{"DT_HR_CAD", FieldType::Date},
         "qryVeiculo: Type mismatch for field 'DT_HR_CAD', expecting: Date actual: DateTime"},
    };
    for (const auto &c : cases) {
        Dataset vehicles(QStringLiteral("qryVeiculo"), db, QStringLiteral("select * from veiculo"),
                         "veiculo", {{"CODIGO", FieldType::Integer}, {"WEB", FieldType::Text, 1}});
        vehicles.open(); // the listed columns are there; the rest is ignored
        // The offending field stands second, behind one that matches, so the check has to go
        // through the whole list. The select is the one that has just worked for the dataset
        // above.
        Dataset wrong(QStringLiteral("qryVeiculo"), db, QStringLiteral("select * from veiculo"),
                      "veiculo", {{"WEB", FieldType::Text, 1}, c.field});
        EXPECT_EQ(errorOf([&] { wrong.open(); }), c.message);
        EXPECT_FALSE(wrong.isOpen());
    }
}

TEST_F(DatasetTest, SelectRefusedByTheServerKeepsTheDatasetClosed) {
    Dataset broken(QStringLiteral("qryX"), db, QStringLiteral("select * from nao_existe"), "x",
                   {{"CODIGO", FieldType::Integer}});
    // Just the prefix and the table's name are checked, because the rest of the wording belongs to
    // the server.
    const QString message = errorOf([&] { broken.open(); });
    EXPECT_TRUE(message.startsWith(QStringLiteral("SQL Error: "))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("nao_existe"))) << message.toStdString();
    EXPECT_FALSE(broken.isOpen());
}

TEST_F(DatasetTest, AfterScrollRunsOnOpenWithRowsFirstAndNextUpToTheEnd) {
    testDb().exec(QStringLiteral(
        "INSERT INTO vak.campeonato (CODIGO, WEB) VALUES (1, 'N'), (2, 'N'), (3, 'N')"));
    auto all = allCampeonatos();
    int runs = 0;
    // Set before open(), so that the run caused by opening is counted.
    all->afterScroll = [&] { ++runs; };
    // The steps build on each other and cannot be reordered. The expected number of runs is the
    // total so far, not the count for one step. Stepping past the last row still counts as a move:
    // runs goes from 3 to 4 and eof turns true while the row stays on code 3. A further next()
    // changes nothing.
    const struct {
        const char *step;
        std::function<void()> action;
        int runs;
        int codigo;
        bool eof;
    } steps[] = {
        {"open", [&] { all->open(); }, 1, 1, false},
        {"open again", [&] { all->open(); }, 1, 1, false},
        {"next", [&] { all->next(); }, 2, 2, false},
        {"next to last", [&] { all->next(); }, 3, 3, false},
        {"next past last", [&] { all->next(); }, 4, 3, true},
        {"next at end", [&] { all->next(); }, 4, 3, true},
        {"first", [&] { all->first(); }, 5, 1, false},
        {"edit", [&] { all->edit(); }, 5, 1, false},
        {"store", [&] { all->fieldByName("WEB").setText("S"), all->post(); }, 5, 1, false},
        {"close", [&] { all->close(); }, 5, 0, true},
    };
    for (const auto &s : steps) {
        s.action();
        EXPECT_EQ(runs, s.runs) << s.step;
        // After close the field has no row behind it and reads as 0, which is why the last step
        // expects code 0.
        EXPECT_EQ(all->fieldByName("CODIGO").asInteger(), s.codigo) << s.step;
        EXPECT_EQ(all->eof(), s.eof) << s.step;
    }

    // Empty: no run on open, one on every first().
    testDb().exec(QStringLiteral("DELETE FROM vak.campeonato"));
    // The last step above closed the dataset, so the open below runs the select again and finds
    // the emptied table.
    runs = 0;
    all->open();
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(all->eof());
    all->next();
    EXPECT_EQ(runs, 0);
    // first() runs the handler even with no row to stand on. Datasets that depend on this one can
    // then be scoped anew instead of keeping the rows of an earlier parent.
    all->first();
    all->first();
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(all->eof());
}

TEST_F(DatasetTest, ParametersMatchWithoutCaseAndStayBound) {
    testDb().exec(QStringLiteral(
        "INSERT INTO vak.campeonato (CODIGO, CAMPEONATO) VALUES (3, 'Copa'), (4, 'Taça')"));
    auto dataset = campeonato();
    dataset->open(); // never bound: NULL selects nothing
    EXPECT_TRUE(dataset->isEmpty());
    dataset->close();

    // The select spells it :codigo. The three spellings used in this test all reach the same
    // parameter.
    dataset->setParam(QStringLiteral("CODIGO"), 3);
    dataset->open();
    EXPECT_EQ(dataset->fieldByName("CAMPEONATO").asText(), "Copa");
    dataset->close();
    // Closing the connection closes the dataset but leaves its parameters alone, so the reopened
    // select finds code 3 without another setParam().
    db.close();
    dataset->open(); // opens the connection again, with the value still bound
    EXPECT_TRUE(db.isOpen());
    EXPECT_EQ(dataset->fieldByName("CODIGO").asInteger(), 3);

    // Binding is allowed while the dataset is open. It does not touch the rows already read.
    dataset->setParam(QStringLiteral("Codigo"), 4);
    EXPECT_EQ(dataset->fieldByName("CODIGO").asInteger(), 3) << "takes effect at the next open";
    dataset->close();
    dataset->open();
    // The literal is split because a hexadecimal escape takes in every hex digit that follows, and
    // the "a" would become part of it.
    EXPECT_EQ(dataset->fieldByName("CAMPEONATO").asText(), "Ta\xE7"
                                                           "a");
    EXPECT_EQ(errorOf([&] { dataset->setParam(QStringLiteral("outro"), 1); }),
              QStringLiteral("qryCampeonato: Parameter 'outro' not found"));
}

TEST_F(DatasetTest, ClosingTheConnectionClosesItsDatasetsAndDropsEdits) {
    testDb().exec(QStringLiteral("INSERT INTO vak.campeonato (CODIGO, WEB) VALUES (3, 'N')"));
    auto dataset = campeonato();
    auto all = allCampeonatos();
    dataset->setParam(QStringLiteral("codigo"), 3);
    dataset->open();
    all->open();
    dataset->edit();
    dataset->fieldByName("WEB").setText("S");
    // The edit is thrown away, not stored: closing the connection differs in this from moving to
    // another row, which stores first.
    db.close();
    EXPECT_FALSE(dataset->isOpen());
    EXPECT_FALSE(dataset->isEditing());
    EXPECT_FALSE(all->isOpen());
    // A closed dataset reads as null instead of keeping the text that was being edited.
    EXPECT_TRUE(dataset->fieldByName("WEB").isNull());
    dataset->open();
    EXPECT_EQ(dataset->fieldByName("WEB").asText(), "N");
    // Checked in the table as well, since the reopened dataset could not show whether a store had
    // been sent and failed.
    EXPECT_EQ(webInDatabase(3), QStringLiteral("N"));
}

TEST_F(DatasetTest, StoringWritesOnlyTheChangedColumnInPlace) {
    testDb().exec(QStringLiteral("INSERT INTO vak.campeonato (CODIGO, CAMPEONATO, WEB) VALUES "
                                 "(1, 'Um', 'N'), (2, 'Dois', 'N')"));
    auto all = allCampeonatos();
    int runs = 0;
    all->afterScroll = [&] { ++runs; };
    all->open();
    all->next();
    // The timing system renames it after the read; the store must not undo that.
    testDb().exec(QStringLiteral("UPDATE vak.campeonato SET CAMPEONATO = 'Novo' WHERE CODIGO = 2"));
    all->edit();
    // WEB is declared one character long. Without the cut the row in memory would differ from what
    // the column can hold.
    all->fieldByName("WEB").setText("SX"); // cut to the declared size
    EXPECT_EQ(all->fieldByName("WEB").asText(), "S");
    all->post();

    EXPECT_FALSE(all->isEditing());
    // One run from open() and one from next(). Storing is not a move, so it adds none.
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(all->fieldByName("CODIGO").asInteger(), 2);
    EXPECT_EQ(all->fieldByName("WEB").asText(), "S");
    EXPECT_EQ(all->fieldByName("CAMPEONATO").asText(), "Dois") << "the row is not read again";
    // 'Novo' survives, so the UPDATE sets WEB alone. Writing the whole row back would have
    // restored 'Dois' over the other program's change.
    EXPECT_EQ(testDb().query(QStringLiteral(
                  "SELECT CODIGO, CAMPEONATO, WEB FROM vak.campeonato ORDER BY CODIGO")),
              (QList<QStringList>{{"1", "Um", "N"}, {"2", "Novo", "S"}}));
}

TEST_F(DatasetTest, AMoveStoresTheRowBeingEditedFirst) {
    testDb().exec(
        QStringLiteral("INSERT INTO vak.campeonato (CODIGO, WEB) VALUES (1, 'N'), (2, NULL)"));
    auto all = allCampeonatos();
    all->open();
    all->edit();
    all->fieldByName("WEB").setText("S");
    // No post() is called: the move sends the store for code 1 and goes to code 2 once it has
    // succeeded.
    all->next();
    EXPECT_EQ(all->fieldByName("CODIGO").asInteger(), 2);
    all->edit();
    all->fieldByName("WEB").setText("S"); // NULL to "S" is a change
    // The store also tests the old mark, here NULL. In SQL a plain "= NULL" matches nothing, so
    // the condition must treat NULL as equal to NULL for this row to be found.
    all->first();
    EXPECT_EQ(webInDatabase(1), QStringLiteral("S"));
    EXPECT_EQ(webInDatabase(2), QStringLiteral("S"));
}

TEST_F(DatasetTest, StoringAnUnchangedRowSendsNothing) {
    testDb().exec(QStringLiteral("INSERT INTO vak.campeonato (CODIGO, WEB) VALUES (3, 'S')"));
    auto dataset = campeonato();
    dataset->setParam(QStringLiteral("codigo"), 3);
    dataset->open();
    // Gone from the database: any statement sent would change no row and fail.
    testDb().exec(QStringLiteral("DELETE FROM vak.campeonato"));
    dataset->edit();
    // Setting the value the field already has leaves nothing to store, so post() ends the edit
    // without a statement.
    dataset->fieldByName("WEB").setText("S");
    EXPECT_NO_THROW(dataset->post());
    EXPECT_FALSE(dataset->isEditing());
}

TEST_F(DatasetTest, StoreThatChangesNoRowFailsAndKeepsEditing) {
    // The dataset read 'N', and its UPDATE applies only while the row still holds exactly that. A
    // change of case counts, whatever the column's collation says. The last case fails although
    // the database already has the wanted 'S', because that mark came from someone else.
    const struct {
        const char *situation;
        const char *afterRead;
        const char *inDatabase; // the row's mark afterwards
    } cases[] = {
        {"row deleted", "DELETE FROM vak.campeonato", "NULL"},
        {"mark changed to A", "UPDATE vak.campeonato SET WEB = 'A'", "A"},
        {"mark changed in case only", "UPDATE vak.campeonato SET WEB = 'n'", "n"},
        {"value already stored", "UPDATE vak.campeonato SET WEB = 'S'", "S"},
    };
    for (const auto &c : cases) {
        // Code 4 gives next() a row to go to. Without it, staying on code 3 would not prove that
        // the failed store held the move back.
        testDb().exec(QStringLiteral("DELETE FROM vak.campeonato; INSERT INTO vak.campeonato "
                                     "(CODIGO, WEB) VALUES (3, 'N'), (4, 'N')"));
        auto all = allCampeonatos();
        all->open();
        // The condition is added to every statement, so code 4 keeps its mark.
        testDb().exec(QString::fromLatin1(c.afterRead) + QStringLiteral(" WHERE CODIGO = 3"));
        all->edit();
        all->fieldByName("WEB").setText("S");
        EXPECT_EQ(errorOf([&] { all->post(); }), kStoreFailed) << c.situation;
        EXPECT_TRUE(all->isEditing()) << c.situation;
        EXPECT_EQ(all->fieldByName("WEB").asText(), "S") << c.situation;
        // The move tries the same store again, gets the same error and leaves the position on code
        // 3. The edit is not lost by trying to leave the row.
        EXPECT_EQ(errorOf([&] { all->next(); }), kStoreFailed) << c.situation;
        EXPECT_EQ(all->fieldByName("CODIGO").asInteger(), 3) << c.situation;
        // The inner select gives NULL when the row is gone, and IFNULL turns that into the text
        // 'NULL' that the first case expects.
        EXPECT_EQ(testDb()
                      .query(QStringLiteral("SELECT IFNULL((SELECT WEB FROM vak.campeonato "
                                            "WHERE CODIGO = 3), 'NULL')"))
                      .value(0)
                      .value(0),
                  QLatin1String(c.inDatabase))
            << c.situation;
        // close() is a way out of a row that cannot be stored: unlike a move, it does not try to
        // store first.
        all->close(); // drops the change
        EXPECT_FALSE(all->isEditing());
    }
}

TEST_F(DatasetTest, SinglePrecisionReadsAsStoredInEveryConversion) {
    // A FLOAT keeps about seven digits: 0.045 is held as roughly 0.0450000009. The dataset must
    // give 0.045, the short decimal that stands for the stored value, not the widened binary one.
    testDb().exec(QStringLiteral(
        "CREATE TABLE vak.tempos (CODIGO INT, F FLOAT, D DOUBLE, WEB VARCHAR(1));"
        "INSERT INTO vak.tempos VALUES (1, 0.045, 0.045, 'N'), (2, 123456.7, 0.1, 'N'), "
        "(3, 0.00002, 2.5, 'N'), (4, 2.5, -2.5, 'N'), (5, NULL, NULL, 'N')"));
    Dataset tempos(QStringLiteral("qryTempos"), db,
                   QStringLiteral("select * from tempos order by CODIGO"), "tempos",
                   {{"CODIGO", FieldType::Integer},
                    {"F", FieldType::Float},
                    {"D", FieldType::Float},
                    {"WEB", FieldType::Text, 1}});
    // The whole numbers are rounded and not cut: 123456.7 gives 123457 and 2.5 gives 3. The last
    // entry is the NULL row, with empty text and zeros.
    const struct {
        double value;
        QByteArray text;
        qint32 whole;
    } single[] = {
        {0.045, "0.045", 0}, {123456.7, "123456.7", 123457}, {2e-05, "2e-05", 0}, {2.5, "2.5", 3},
        {0, "", 0},
    };
    tempos.open();
    for (const auto &expected : single) {
        SCOPED_TRACE(expected.text.toStdString());
        EXPECT_EQ(tempos.fieldByName("F").asFloat(), expected.value);
        EXPECT_EQ(tempos.fieldByName("F").asText(), expected.text);
        EXPECT_EQ(tempos.fieldByName("F").asInteger(), expected.whole);
        tempos.next();
    }
    // The loop above ran off the end, so the position has to go back before row 1 can be read
    // again.
    tempos.first();
    EXPECT_EQ(tempos.fieldByName("D").asFloat(), 0.045); // a double is read as it is

    // A store conditioned on the single-precision column finds it as read.
    tempos.setKeyColumn("CODIGO");
    // In SQL a FLOAT column compared with the number 0.045 is not equal, because the column is
    // widened to double first. The guard has to allow for that, or none of these rows with inexact
    // values could be stored.
    tempos.storeGuard = {"F", "D"};
    // Each next() stores the row just edited, the last one included, because the store comes
    // before the move to the end.
    for (tempos.first(); !tempos.eof(); tempos.next()) {
        tempos.edit();
        tempos.fieldByName("WEB").setText("S");
    }
    // All five rows, so the guard also held for the NULLs in row 5.
    EXPECT_EQ(testDb().query(QStringLiteral("SELECT COUNT(*) FROM vak.tempos WHERE WEB = 'S'")),
              QList<QStringList>{{"5"}});
}

// The server sends a DECIMAL as text. The client library's own conversion follows the C library's
// locale, which under a Portuguese one reads "9.876" as 9; the dataset reads it in C notation.
TEST_F(DatasetTest, DecimalColumnsReadTheSameUnderAPortugueseLocale) {
    testDb().exec(QStringLiteral(
        "CREATE TABLE vak.tempos (CODIGO INT, T DECIMAL(9,4), WEB VARCHAR(1));"
        "INSERT INTO vak.tempos VALUES (1, 9.876, 'N'), (2, -12345.0625, 'N'), (3, NULL, 'N')"));
    // Copied into a string because a later setlocale() call may overwrite the text its result
    // points to.
    const std::string numeric = std::setlocale(LC_NUMERIC, nullptr);
    // Puts the number format back however the test ends. A failed ASSERT returns early, and the
    // whole process shares the locale, so later tests would run with it.
    const auto restore = qScopeGuard([&numeric] { std::setlocale(LC_NUMERIC, numeric.c_str()); });
    ASSERT_NE(std::setlocale(LC_NUMERIC, "pt_BR.UTF-8"), nullptr)
        << "the locale pt_BR.UTF-8 is missing: scripts/setup generates it";
    // Makes sure the test can fail at all: strtod stops at the point, as the comma is now the
    // decimal sign. Without this, a locale that changes nothing would let the test pass for no
    // reason.
    ASSERT_EQ(std::strtod("9.876", nullptr), 9.0) << "the C library reads numbers as Portuguese";

    Dataset tempos(
        QStringLiteral("qryTempos"), db, QStringLiteral("select * from tempos order by CODIGO"),
        "tempos",
        {{"CODIGO", FieldType::Integer}, {"T", FieldType::Float}, {"WEB", FieldType::Text, 1}});
    tempos.setKeyColumn("CODIGO");
    // The number goes back to the server in the store's condition, so writing it with a comma
    // would break the statement or miss the row.
    tempos.storeGuard = {"T"};
    const struct {
        double value;
        QByteArray text;
    } expected[] = {{9.876, "9.876"}, {-12345.0625, "-12345.0625"}, {0, ""}};
    tempos.open();
    for (const auto &row : expected) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(tempos.fieldByName("T").asFloat(), row.value);
        EXPECT_EQ(tempos.fieldByName("T").asText(), row.text);
        // A store conditioned on the column finds it as read.
        tempos.edit();
        // No post() here either: the next() below stores the row, then moves on.
        tempos.fieldByName("WEB").setText("S");
        tempos.next();
    }
    // All three rows were stored, the negative one and the NULL among them.
    EXPECT_EQ(testDb().query(QStringLiteral("SELECT COUNT(*) FROM vak.tempos WHERE WEB = 'S'")),
              QList<QStringList>{{"3"}});
}

TEST_F(DatasetTest, GuardedStoreAppliesOnlyWhileTheGuardedColumnsHoldWhatWasRead) {
    // The guard names CODIGO and DETALHES. A new LOGOTIPO is therefore no reason to refuse, while
    // DETALHES going from 'v1' to 'V1' is, though a collation that ignores case would call them
    // equal.
    const struct {
        const char *situation;
        const char *afterRead;
        bool applies;
    } cases[] = {
        {"nothing changed", "DO 0", true},
        {"a column outside the guard changed", "UPDATE vak.campeonato SET LOGOTIPO = 'novo.png'",
         true},
        {"a guarded column changed", "UPDATE vak.campeonato SET DETALHES = 'corrigido'", false},
        {"a guarded column changed in case only", "UPDATE vak.campeonato SET DETALHES = 'V1'",
         false},
        {"a guarded column set to NULL", "UPDATE vak.campeonato SET DETALHES = NULL", false},
        {"the row deleted", "DELETE FROM vak.campeonato", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.situation);
        testDb().exec(QStringLiteral("DELETE FROM vak.campeonato; INSERT INTO vak.campeonato "
                                     "(CODIGO, DETALHES, WEB) VALUES (3, 'v1', 'N')"));
        auto all = allCampeonatos();
        all->storeGuard = {"CODIGO", "DETALHES"};
        all->open();
        // "DO 0" does nothing and takes no WHERE clause, so the condition is added to the other
        // statements only.
        testDb().exec(QString::fromLatin1(c.afterRead) +
                      (QByteArray(c.afterRead).startsWith("DO") ? "" : " WHERE CODIGO = 3"));
        all->edit();
        all->fieldByName("WEB").setText("S");
        if (c.applies) {
            all->post();
            EXPECT_EQ(webInDatabase(3), "S");
        } else {
            // A separate exception type lets a caller tell "the row was changed meanwhile" from
            // other errors without reading the message.
            EXPECT_THROW(all->post(), vak::RowChanged);
            EXPECT_TRUE(all->isEditing());
            // cancel() puts back the row as it was read, without asking the server again. The
            // dataset shows 'N' even where the row has been deleted.
            all->cancel();
            EXPECT_FALSE(all->isEditing());
            EXPECT_EQ(all->fieldByName("WEB").asText(), "N"); // the row as it was read
            // Written as "not S" because a deleted row gives an empty string here and the others
            // still hold 'N'.
            EXPECT_NE(webInDatabase(3), "S");
        }
    }
}

// The guard compares the values as the server sent them, not as the tool reads
// them: a value the tool reads with a loss (a character Windows-1252 lacks, a
// time past 24 hours, microseconds, a zero day) still lets the store apply, and
// a change to another value that reads the same still stops it.
TEST_F(DatasetTest, GuardComparesEachValueAsTheServerSentIt) {
    // Each entry pairs a stored value with a later one that looks the same to the tool. TIME
    // '30:00:00' and '31:00:00' both read as empty text, for example, so a guard on the read value
    // would overwrite the change unnoticed. A guard on the sent value tells them apart. Entries
    // with a null sameRead test just that the unchanged value is found again.
    const struct {
        const char *column; // the column's definition
        FieldType type;
        const char *value;    // as read
        QByteArray read;      // as the tool reads it, as text
        const char *sameRead; // a later value the tool reads the same (none: no such value)
    } cases[] = {
        {"VARCHAR(60)", FieldType::Text, "'Łukasz Wójcik'", "?ukasz W\xF3jcik", "'?ukasz Wójcik'"},
        {"VARCHAR(100)", FieldType::Text, "'Equipe 🔥 Turbo'", "Equipe ? Turbo", "'Equipe 😀 Turbo'"},
        {"VARCHAR(60)", FieldType::Text, "'Jose\u0301'", "Jos\xE9", "'José'"},
        {"VARCHAR(60)", FieldType::Text, "'ő'", "o", "'o'"},
        {"VARCHAR(60) CHARACTER SET latin1", FieldType::Text, "'Ipê'", "Ip\xEA", nullptr},
        {"ENUM('a','ç')", FieldType::Text, "'ç'", "\xE7", nullptr},
        {"TEXT", FieldType::Text, "NULL", "", "''"},
        {"TIME", FieldType::Time, "'30:00:00'", "", "'31:00:00'"},
        {"TIME", FieldType::Time, "'838:59:59'", "", "'837:59:59'"},
        {"TIME", FieldType::Time, "'-01:30:00'", "01:30:00", "'01:30:00'"},
        {"TIME(6)", FieldType::Time, "'14:05:09.123456'", "14:05:09", "'14:05:09.123999'"},
        {"TIME", FieldType::Time, "NULL", "", "'30:00:00'"},
        {"DATE", FieldType::Date, "'2024-02-00'", "", "'2024-03-00'"},
        {"DATE", FieldType::Date, "'2025-06-14'", "2025-06-14", nullptr},
        {"DATETIME(6)", FieldType::DateTime, "'2025-06-14 14:05:10.654321'", "2025-06-14 14:05:10",
         "'2025-06-14 14:05:10.654000'"},
        {"DATETIME", FieldType::DateTime, "'0000-00-00 12:00:00'", "", "'0000-00-00 13:00:00'"},
        {"FLOAT", FieldType::Float, "0.045", "0.045", nullptr},
        {"DOUBLE", FieldType::Float, "1e-300", "1e-300", nullptr},
        {"DECIMAL(20,10)", FieldType::Float, "2.5", "2.5", nullptr},
        {"INT", FieldType::Integer, "-2147483648", "-2147483648", nullptr},
        {"TINYINT UNSIGNED", FieldType::Integer, "255", "255", nullptr},
        {"YEAR", FieldType::Integer, "2025", "2025", nullptr},
    };
    for (const auto &c : cases) {
        // Every entry runs once unchanged, when the store must apply, and once with the later
        // value, when it must be refused. The table is built anew for each run.
        for (const bool changed : {false, true}) {
            if (changed && !c.sameRead)
                continue;
            SCOPED_TRACE(std::string(c.column) + " " + c.value + (changed ? " changed" : ""));
            // The empty sql_mode is needed for values such as '2024-02-00'. The table defaults to
            // utf8mb4 so that it can hold the characters Windows-1252 lacks. A column definition
            // may name its own character set.
            testDb().exec(QStringLiteral("SET SESSION sql_mode = '';"
                                         "DROP TABLE IF EXISTS vak.guarda;"
                                         "CREATE TABLE vak.guarda (CODIGO INT, V %1, WEB CHAR(1)) "
                                         "DEFAULT CHARSET=utf8mb4;"
                                         "INSERT INTO vak.guarda VALUES (1, %2, 'N')")
                              .arg(QString::fromUtf8(c.column), QString::fromUtf8(c.value)));
            Dataset guarded(
                QStringLiteral("qryGuarda"), db, QStringLiteral("select * from guarda"), "guarda",
                {{"CODIGO", FieldType::Integer}, {"V", c.type}, {"WEB", FieldType::Text, 1}});
            guarded.setKeyColumn("CODIGO");
            guarded.storeGuard = {"V"};
            guarded.open();
            // Confirms what the tool reads before the store is tried. The loss on reading is the
            // premise of the case.
            EXPECT_EQ(guarded.fieldByName("V").asText(), c.read);
            if (changed)
                testDb().exec(QStringLiteral("SET SESSION sql_mode = '';"
                                             "UPDATE vak.guarda SET V = %1")
                                  .arg(QString::fromUtf8(c.sameRead)));
            guarded.edit();
            guarded.fieldByName("WEB").setText("S");
            if (changed)
                EXPECT_THROW(guarded.post(), vak::RowChanged);
            else
                EXPECT_NO_THROW(guarded.post());
            EXPECT_EQ(testDb().query(QStringLiteral("SELECT WEB FROM vak.guarda")),
                      QList<QStringList>{{changed ? "N" : "S"}});
        }
    }
}

TEST_F(DatasetTest, AStoreFindsItsRowByTheKeyColumnItWasGiven) {
    // Two rows share a CODIGO: only the key column tells them apart. The select
    // holds a ":codigo" inside quotes, which is text, not a parameter.
    testDb().exec(QStringLiteral(
        "CREATE TABLE vak.chaves (ID INT, CODIGO INT, NOME VARCHAR(20), WEB CHAR(1));"
        "INSERT INTO vak.chaves VALUES (1, 7, ':codigo', 'N'), (2, 7, ':codigo', 'N'), "
        "(3, 8, 'outro', 'N')"));
    // One :codigo is inside quotes and one is not. Replacing both would compare NOME with the
    // number 7 and find no rows, so the count of 2 below proves that the quoted one was left
    // alone.
    Dataset keys(QStringLiteral("qryChaves"), db,
                 QStringLiteral("select * from chaves where NOME = ':codigo' and CODIGO = :codigo "
                                "order by ID"),
                 "chaves",
                 {{"ID", FieldType::Integer},
                  {"CODIGO", FieldType::Integer},
                  {"NOME", FieldType::Text, 20},
                  {"WEB", FieldType::Text, 1}});
    keys.setParam(QStringLiteral("codigo"), 7);
    keys.open();
    ASSERT_EQ(keys.recordCount(), 2);
    keys.next();
    keys.edit();
    keys.fieldByName("WEB").setText("S");
    // Without a key column the store is refused before it can hit the wrong row. The edit stays
    // pending, and the post() further down stores this same change.
    EXPECT_EQ(errorOf([&] { keys.post(); }),
              QStringLiteral("qryChaves: no key column to store a row by"));
    EXPECT_TRUE(keys.isEditing());

    EXPECT_EQ(errorOf([&] { keys.setKeyColumn("NADA"); }),
              QStringLiteral("qryChaves: Field 'NADA' not found"));
    // The name matches without regard to case, and keyColumn() gives it back as declared.
    keys.setKeyColumn("id");
    EXPECT_EQ(keys.keyColumn(), "ID");
    keys.post();
    // Rows 1 and 2 both have CODIGO 7 and mark 'N', so a store by CODIGO would have met both. By
    // ID it changes row 2 alone.
    EXPECT_EQ(testDb().query(QStringLiteral("SELECT ID, WEB FROM vak.chaves ORDER BY ID")),
              (QList<QStringList>{{"1", "N"}, {"2", "S"}, {"3", "N"}}));
}

TEST_F(DatasetTest, StoreRefusedByTheServerKeepsEditing) {
    // The trigger makes the server reject every UPDATE of the table, which stands for a refusal
    // that has nothing to do with the row's contents.
    testDb().exec(
        QStringLiteral("INSERT INTO vak.campeonato (CODIGO, WEB) VALUES (3, 'N');"
                       "CREATE TRIGGER vak.trava BEFORE UPDATE ON vak.campeonato FOR EACH ROW "
                       "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'campeonato travado'"));
    auto dataset = campeonato();
    dataset->setParam(QStringLiteral("codigo"), 3);
    dataset->open();
    dataset->edit();
    dataset->fieldByName("WEB").setText("S");
    // The text the server reports follows the fixed prefix unchanged, so the user sees the
    // trigger's own message.
    EXPECT_EQ(errorOf([&] { dataset->post(); }), QStringLiteral("SQL Error: campeonato travado"));
    EXPECT_TRUE(dataset->isEditing());
    EXPECT_EQ(webInDatabase(3), QStringLiteral("N"));
}

TEST_F(DatasetTest, StoreBehindLetsTheCallerMoveOnAndTellsItsOutcomeWhenFinished) {
    // The three ways a store can end: it applies, it matches no row, or the server reports an
    // error. The caller sees no difference until the store is finished.
    const struct {
        const char *situation;
        const char *afterRead; // on row 3, before its store
        const char *error;     // what finishing the store throws; null when it applied
        const char *stored;    // row 3's mark in the database once the store has run
    } cases[] = {
        {"nothing changed", nullptr, nullptr, "S"},
        {"the mark changed", "UPDATE vak.campeonato SET WEB = 'A' WHERE CODIGO = 3",
         "0 record(s) updated. Only one record should have been updated.", "A"},
        {"the server refuses",
         "CREATE TRIGGER vak.trava BEFORE UPDATE ON vak.campeonato FOR EACH ROW "
         "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'campeonato travado'",
         "SQL Error: campeonato travado", "N"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.situation);
        // The trigger from an earlier round or test must go before the rows are set up, or it
        // would refuse the stores of this round.
        testDb().exec(QStringLiteral("DROP TRIGGER IF EXISTS vak.trava; DELETE FROM vak.campeonato;"
                                     "INSERT INTO vak.campeonato (CODIGO, WEB) VALUES (3, 'N'), "
                                     "(4, 'N')"));
        auto all = allCampeonatos();
        QList<int> storedRows;
        // Collects the rows whose store is known to have applied, by position and not by CODIGO.
        all->afterRowStored = [&](int row) { storedRows << row; };
        all->open();
        if (c.afterRead)
            testDb().exec(QString::fromLatin1(c.afterRead));
        all->edit();
        all->fieldByName("WEB").setText("S");
        // Sends the store and returns without its outcome. The row leaves edit mode and shows the
        // new mark, although the database may still refuse it.
        all->postBehind();
        EXPECT_FALSE(all->isEditing());
        EXPECT_EQ(all->fieldByName("WEB").asText(), "S");
        all->next(); // a move with nothing in edit leaves the store running
        // Still pending even if the server is already done, because nobody has asked for the
        // result. For the same reason no row has been reported as stored.
        EXPECT_TRUE(all->isPostingBehind());
        EXPECT_TRUE(storedRows.isEmpty());

        // A statement of the caller's own waits for it: it reads the store's result.
        auto reader = allCampeonatos();
        // Both datasets use db, and a connection handles one statement at a time, so this select
        // runs after the UPDATE.
        reader->open();
        // textAt() takes a row and a field position. Row 0 is code 3, and field 3 is the one
        // holding the mark.
        EXPECT_EQ(reader->textAt(0, 3), c.stored);

        // Storing the next row finishes the running store first.
        all->edit();
        all->fieldByName("WEB").setText("S");
        // An error thrown here is about code 3, not about the row being posted. A caller that
        // stores behind has to expect the earlier row's failure from a later call.
        const QString error = errorOf([&] { all->post(); });
        EXPECT_FALSE(all->isPostingBehind());
        if (!c.error) {
            EXPECT_EQ(error, "(no error)");
            // Row 0 is reported when its store is finished, row 1 after its own, so the order of
            // the reports is the order of the stores.
            EXPECT_EQ(storedRows, (QList<int>{0, 1}));
            EXPECT_EQ(webInDatabase(4), "S");
        } else {
            EXPECT_EQ(error, QLatin1String(c.error));
            EXPECT_TRUE(all->isEditing()) << "the next row is not stored";
            // The new mark is taken back to the 'N' that was read. The row is not selected again:
            // in the second case the database holds 'A' by now.
            EXPECT_EQ(all->textAt(0, 3), "N") << "row 3 is as it was read again";
            EXPECT_TRUE(storedRows.isEmpty());
            // The failure of the first store stops the second before it is sent, so the caller can
            // deal with one row at a time.
            EXPECT_EQ(webInDatabase(4), "N");
        }
    }
    // The last case leaves the trigger in place, and it would refuse every later UPDATE of the
    // table.
    testDb().exec(QStringLiteral("DROP TRIGGER IF EXISTS vak.trava"));
}

TEST_F(DatasetTest, ClosingWaitsForTheStoreBehind) {
    testDb().exec(QStringLiteral("INSERT INTO vak.campeonato (CODIGO, WEB) VALUES (3, 'N')"));
    auto all = allCampeonatos();
    all->open();
    all->edit();
    all->fieldByName("WEB").setText("S");
    all->postBehind();
    // Closing drops an unsent edit, but this store has already been sent, so close() waits for it
    // to end.
    all->close();
    EXPECT_FALSE(all->isPostingBehind());
    // With nothing running any more, finishPost() has no outcome to tell and returns quietly.
    EXPECT_NO_THROW(all->finishPost());
    EXPECT_EQ(webInDatabase(3), "S");
}

TEST_F(DatasetTest, TextIsWindows1252InsideAndUtf8InTheDatabase) {
    testDb().exec(QStringLiteral(
        "INSERT INTO vak.campeonato (CODIGO, CAMPEONATO, WEB) VALUES (3, 'ção Łódź', 'N')"));
    auto dataset = campeonato();
    dataset->setParam(QStringLiteral("codigo"), 3);
    dataset->open();
    EXPECT_EQ(db.codePage().charset(), "utf8mb4");
    EXPECT_EQ(dataset->fieldByName("CAMPEONATO").asText().left(3), "\xE7\xE3\x6F");
    // Characters that Windows-1252 lacks are read with a loss: "Ł" becomes "?", while "ź" falls
    // back to its base letter "z". "ó" exists there and stays, as byte F3.
    EXPECT_EQ(dataset->fieldByName("CAMPEONATO").asText(), "\xE7\xE3o ?\xF3"
                                                           "dz");
    dataset->edit();
    // One byte inside the tool, so it fits the declared size of 1, although it is sent to the
    // server as two bytes of UTF-8.
    dataset->fieldByName("WEB").setText("\xE7");
    dataset->post();
    EXPECT_EQ(webInDatabase(3), QStringLiteral("ç"));
    // The old value of a store is compared in the same encoding.
    dataset->edit();
    dataset->fieldByName("WEB").setText("S");
    dataset->post();
    EXPECT_EQ(webInDatabase(3), QStringLiteral("S"));
}

TEST_F(DatasetTest, OperationsThatNeedAnOpenOrEditingDatasetSaySo) {
    // Built but not opened. Looking up a field works all the same, because the fields come from
    // the declared list and not from a result.
    auto dataset = campeonato();
    EXPECT_EQ(errorOf([&] { dataset->next(); }),
              QStringLiteral("qryCampeonato: Cannot perform this operation on a closed dataset"));
    EXPECT_EQ(errorOf([&] { dataset->edit(); }),
              QStringLiteral("qryCampeonato: Cannot perform this operation on a closed dataset"));
    // Writing to a field asks for edit mode first, so a closed dataset gives this message and not
    // the one about being closed.
    EXPECT_EQ(errorOf([&] { dataset->fieldByName("WEB").setText("S"); }),
              QStringLiteral("qryCampeonato: Dataset not in edit or insert mode"));
    EXPECT_EQ(errorOf([&] { dataset->fieldByName("NADA"); }),
              QStringLiteral("qryCampeonato: Field 'NADA' not found"));
}

// Has the same fixture and helpers under another name, which groups the tests about the connection
// itself.
class ConnectionTest : public DatasetTest {};

TEST_F(ConnectionTest, FailureToConnectShowsTheLibraryMessageWithoutThePassword) {
    // Two different failures: with port 1 nothing answers, while the wrong password is turned down
    // by a running server. The message must keep the password out in both.
    vak::DbSettings refused = testDb().settings();
    refused.port = 1; // nothing listens there
    vak::DbSettings denied = testDb().settings();
    denied.password = QStringLiteral("Wrong-Secret-77");
    for (const auto &settings : {refused, denied}) {
        db.setSettings(settings);
        const QString message = errorOf([&] { db.open(); });
        EXPECT_TRUE(message.startsWith(QStringLiteral("SQL Error: "))) << message.toStdString();
        // There has to be text after the prefix, or the user would learn nothing about the cause.
        EXPECT_GT(message.size(), QStringLiteral("SQL Error: ").size());
        EXPECT_FALSE(message.contains(settings.password)) << message.toStdString();
        EXPECT_FALSE(db.isOpen());
    }
}

TEST_F(ConnectionTest, UsesReadCommittedAndAutoCommit) {
    db.open();
    // Asked through the client library directly, because these are values of the session that db
    // has open. A query through testDb() would tell about its own session.
    ASSERT_EQ(mysql_query(db.handle(), "SELECT @@tx_isolation, @@autocommit"), 0);
    MYSQL_RES *result = mysql_store_result(db.handle());
    ASSERT_NE(result, nullptr);
    const MYSQL_ROW row = mysql_fetch_row(result);
    // With READ COMMITTED each select sees what others have committed so far, so reopening a
    // dataset shows the timing system's latest changes. With autocommit a store is final at once
    // and holds no locks while the user works.
    EXPECT_STREQ(row[0], "READ-COMMITTED");
    EXPECT_STREQ(row[1], "1");
    // The rows belong to the result, so it is freed after the last look at them.
    mysql_free_result(result);
}

TEST_F(ConnectionTest, LostConnectionFailsTheNextStatementAndReopeningWorks) {
    const struct {
        const char *how;
        std::function<void(DbConnection &)> lose;
    } ways[] = {
        {"KILL CONNECTION",
         [](DbConnection &connection) {
             // The thread id is the server's number for this connection. The KILL has to come from
             // another one, so it goes through the test database.
             TestDatabase::instance().exec(
                 QStringLiteral("KILL CONNECTION %1").arg(mysql_thread_id(connection.handle())));
         }},
        {"server killed", [](DbConnection &) { TestDatabase::instance().kill(); }},
    };
    testDb().exec(QStringLiteral("INSERT INTO vak.campeonato (CODIGO, WEB) VALUES (3, 'N')"));
    for (const auto &way : ways) {
        auto dataset = campeonato();
        dataset->setParam(QStringLiteral("codigo"), 3);
        dataset->open();
        dataset->edit();
        dataset->fieldByName("WEB").setText("S");
        way.lose(db);
        // The loss is noticed by the first statement sent after it. The edit stays pending, as
        // with any other failed store.
        const QString stored = errorOf([&] { dataset->post(); });
        EXPECT_TRUE(stored.startsWith(QStringLiteral("SQL Error: ")))
            << way.how << stored.toStdString();
        EXPECT_TRUE(dataset->isEditing()) << way.how;
        dataset->close();
        // The dataset does not connect again by itself. The broken connection still counts as open
        // until db.close() is called.
        const QString reopened = errorOf([&] { dataset->open(); });
        EXPECT_TRUE(reopened.startsWith(QStringLiteral("SQL Error: ")))
            << way.how << reopened.toStdString();
        EXPECT_FALSE(dataset->isOpen()) << way.how;

        // Brings the server back after the second way of losing it. The call is made in the first
        // round too.
        testDb().start();
        // Discards the broken connection, so that the open() below makes a new one. The bound code
        // 3 is still in the dataset.
        db.close();
        dataset->open();
        // The change was dropped with the close and had not reached the table, so the row reads as
        // seeded.
        EXPECT_EQ(dataset->fieldByName("WEB").asText(), "N") << way.how;
        db.close();
    }
}

} // namespace
