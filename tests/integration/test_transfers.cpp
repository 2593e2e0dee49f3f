// The transfer engine end to end: the real window and data module against the
// private database server, uploading to the recording site.

#include "toolwindow.h"

#include "base/settings.h"
#include "base/terminationsignals.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using vak::RecordingSite;

const QStringList fullCycle = {"Botao Enviar",     "Conectando Banco", "Botao Campeonato",
                               "Botao Categoria",  "Botao Evento",     "Botao Veiculos",
                               "Botao Resultados", "Finalizou"};

// Keeps each text a label shows with a new tool tip: the pending counts' panel sets both for
// every count.
class TextsShown : public QObject {
public:
    TextsShown(QLabel &label, QStringList &texts) : m_label(label), m_texts(texts) {
        label.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::ToolTipChange)
            m_texts << m_label.text();
        return false;
    }

private:
    QLabel &m_label;
    QStringList &m_texts;
};

class TransferTest : public ToolWindowTest {
protected:
    // The upload paths in the order the site received them, checks left out.
    QList<QByteArray> uploadPaths() const {
        QList<QByteArray> paths;
        for (const RecordingSite::Request &request : site->requests()) {
            if (request.path != "/server/online.html")
                paths << request.path;
        }
        return paths;
    }
    QList<int> uploadedCodes(const QByteArray &path) const {
        QList<int> codes;
        for (const RecordingSite::Request &request : requestsTo(path))
            codes << formField(request.body, "CODIGO").toInt();
        return codes;
    }
    // The same, smallest first: where several go at once, the site receives them in any order.
    QList<int> uploadedCodesInOrder(const QByteArray &path) const {
        QList<int> codes = uploadedCodes(path);
        std::sort(codes.begin(), codes.end());
        return codes;
    }
    // From now on statuses() gives every status line the window shows, in order.
    void recordStatuses() { statusesFrom = int(logFileLines().size()); }
    QStringList statuses() const { return shownInLog("status: ", statusesFrom); }
    int statusesFrom = 0;

    // The site answers "nao" to vehicle 100, "ok" to every other upload.
    void refuseVehicle100() {
        answerUploads([](const RecordingSite::Request &request) {
            const bool refused = request.path == "/server/cad_veiculo.php" &&
                                 formField(request.body, "CODIGO") == "100";
            return RecordingSite::reply(200, refused ? "nao" : "ok");
        });
    }

    // Results of the open event besides the sample's, pending: 5001 to 5000 + count.
    void addPendingResults(int count) {
        testDb().exec(
            QStringLiteral("INSERT INTO RESULTADOS (CODIGO, COD_EVENTO, COD_VEICULO, "
                           "COD_CATEGORIA, STATUS, BATERIA, WEB, SHARKTANK, LISTA, RACE) "
                           "SELECT 5000 + seq, 7, 100, 10, 'OK', '5', 'N', 'N', 'N', 5 FROM "
                           "seq_1_to_%1")
                .arg(count));
    }

    void markEverythingSent() {
        testDb().exec("UPDATE campeonato SET WEB='S'; UPDATE categoria SET WEB='S';"
                      "UPDATE evento SET WEB='S'; UPDATE veiculo SET WEB='S';"
                      "UPDATE RESULTADOS SET WEB='S'");
    }
};

TEST_F(TransferTest, NothingPendingRunsEveryStageAndSendsTheEventAgain) {
    seedEvent();
    markEverythingSent();
    startWindow();
    tick();

    EXPECT_EQ(logTexts().mid(2), QStringList{"Entrou no Timer"} + fullCycle);
    EXPECT_EQ(uploadPaths(), QList<QByteArray>{"/server/cad_evento.php"});
    EXPECT_EQ(marks("evento")[7], "S");
    // The next tick comes a full period after "Finalizou".
    EXPECT_TRUE(frm->tmrEnviar->isActive());
    EXPECT_EQ(frm->tmrEnviar->interval(), 30000);
    EXPECT_GT(frm->tmrEnviar->remainingTime(), 29000);
    EXPECT_EQ(frm->Panel1->text(), "Veiculo ja cadastrado sistema web."); // no result to walk
}

TEST_F(TransferTest, FullUploadSendsEachPendingRecordInOrderAndMarksWhatTheSiteTook) {
    postOneAfterAnother();
    seedEvent();
    startWindow();
    pressEnviar();

    EXPECT_EQ(logTexts().mid(2), fullCycle);
    EXPECT_EQ(uploadPaths(),
              (QList<QByteArray>{"/server/cad_campeonato.php", "/server/cad_categorias.php",
                                 "/server/cad_categorias.php", "/server/cad_evento.php",
                                 "/server/cad_veiculo.php", "/server/cad_veiculo.php",
                                 "/server/cad_resultado.php", "/server/cad_resultado.php",
                                 "/server/cad_resultado.php"}));
    // One check, before the cycle's first post: each upload the site answered proves it for the
    // next.
    const QList<RecordingSite::Request> all = site->requests();
    ASSERT_EQ(all.size(), 10);
    EXPECT_EQ(all[0].path, "/server/online.html");
    EXPECT_EQ(requestsTo("/server/online.html").size(), 1);

    EXPECT_EQ(uploadedCodes("/server/cad_categorias.php"),
              (QList<int>{12, 10})); // by SIGLA, D2 sent
    EXPECT_EQ(uploadedCodes("/server/cad_veiculo.php"), (QList<int>{102, 100})); // by PILOTO
    EXPECT_EQ(uploadedCodes("/server/cad_resultado.php"), (QList<int>{1000, 1001, 1006}));
    const QList<RecordingSite::Request> results = requestsTo("/server/cad_resultado.php");
    EXPECT_FALSE(results[0].body.endsWith("alterar=sim&"));
    EXPECT_TRUE(results[1].body.endsWith("&RACE=1&COD_CAMPEONATO=3&alterar=sim&"));
    EXPECT_EQ(formField(requestsTo("/server/cad_veiculo.php")[0].body, "WEB"), "A");

    using Marks = std::map<int, QString>;
    EXPECT_EQ(marks("campeonato"), (Marks{{3, "S"}, {4, "N"}}));
    EXPECT_EQ(marks("categoria"), (Marks{{10, "S"}, {11, "S"}, {12, "S"}, {20, "N"}}));
    EXPECT_EQ(marks("evento"), (Marks{{7, "S"}, {8, "N"}}));
    EXPECT_EQ(marks("veiculo"), (Marks{{100, "S"}, {101, "S"}, {102, "S"}, {200, "N"}}));
    EXPECT_EQ(marks("RESULTADOS"), (Marks{{1000, "S"},
                                          {1001, "S"},
                                          {1002, "S"},
                                          {1003, "NULL"},
                                          {1004, "N"},
                                          {1005, "N"},
                                          {1006, "S"},
                                          {2000, "N"}}));
    EXPECT_EQ(frm->Panel1->text(), "Resultado cadastrado com sucesso.");
    EXPECT_EQ(frm->Gauge1->maxValue(), 3);
    EXPECT_EQ(frm->Gauge1->progress(), 3);
}

TEST_F(TransferTest, GaugeStartsEachTableAtZeroOfItsCountAnEmptyOneIncluded) {
    seedEvent();
    startWindow();
    pressEnviar();
    ASSERT_EQ(frm->Gauge1->maxValue(), 3);
    ASSERT_EQ(frm->Gauge1->progress(), 3);

    // Every result is marked now: the results stage walks no row, and the bar must not keep
    // the vehicles' 100 %.
    pressEnviar();
    ASSERT_EQ(logTexts().last(), "Finalizou");
    EXPECT_EQ(frm->Gauge1->maxValue(), 0);
    EXPECT_EQ(frm->Gauge1->progress(), 0);
    EXPECT_EQ(frm->Gauge1->percentDone(), 0);
}

TEST_F(TransferTest, SiteOfflineAtTheCheckEndsTheCycleAtTheChampionship) {
    seedEvent();
    startWindow();
    site->stopListening();
    pressEnviar();

    EXPECT_TRUE(site->requests().isEmpty());
    EXPECT_EQ(logTexts().mid(2), (QStringList{"Botao Enviar", "Conectando Banco",
                                              "Botao Campeonato", "Nao foi todos Campeonato"}));
    EXPECT_EQ(marks("campeonato")[3], "N");
    EXPECT_TRUE(frm->Panel1->text().endsWith(" : OFFLINE"));
    EXPECT_EQ(frm->Shape1->color(), QColor(Qt::red));
    EXPECT_TRUE(frm->tmrEnviar->isActive());
    EXPECT_GT(frm->tmrEnviar->remainingTime(), 9000);
    EXPECT_EQ(frm->StatusBar1Panel0->text(), ""); // the silent abort shows nothing
}

TEST_F(TransferTest, ChampionshipTheSiteAlreadyHasIsMarkedAndTheCycleGoesOn) {
    // An "ok" lost to a time-out, or a restored database: the site has the
    // championship while its mark is still "N".
    seedEvent();
    answerUploads([](const RecordingSite::Request &request) {
        return RecordingSite::reply(200,
                                    request.path == "/server/cad_campeonato.php" ? "existe" : "ok");
    });
    startWindow();
    recordStatuses();
    pressEnviar();
    pressEnviar();

    EXPECT_EQ(marks("campeonato")[3], "S");
    EXPECT_TRUE(statuses().contains("Campeonato ja existe no sistema web."));
    EXPECT_EQ(requestsTo("/server/cad_campeonato.php").size(), 1);
    EXPECT_EQ(logTexts().count("Finalizou"), 2);
    EXPECT_EQ(marks("RESULTADOS")[1000], "S");
}

TEST_F(TransferTest, RecordsAnsweredExisteAreMarked) {
    seedEvent();
    testDb().exec("UPDATE campeonato SET WEB='S' WHERE CODIGO=3");
    answerUploads(
        [](const RecordingSite::Request &) { return RecordingSite::reply(200, "existe"); });
    startWindow();
    pressEnviar();

    EXPECT_EQ(logTexts().last(), "Finalizou");
    EXPECT_EQ(marks("categoria")[10], "S");
    EXPECT_EQ(marks("veiculo")[100], "S");
    EXPECT_EQ(marks("RESULTADOS")[1001], "S");
    EXPECT_EQ(frm->Panel1->text(), "Resultado ja existe no sistema web.");
}

// The site goes away at the upload of the third vehicle (its connections reset) and is back for
// the fifth: the failed upload turns the light red and the fourth and fifth each run a check of
// their own.
TEST_F(TransferTest, SiteGoingOfflineAtTheThirdOfFiveVehiclesAndBackForTheFifth) {
    postOneAfterAnother();
    seedEvent();
    testDb().exec("UPDATE campeonato SET WEB='S'; UPDATE categoria SET WEB='S';"
                  "UPDATE veiculo SET WEB='S';"
                  "INSERT INTO veiculo (CODIGO, PLACA, PILOTO, COD_CAMPEONATO, WEB) VALUES"
                  " (301, 'AAA0001', 'Ana', 3, 'N'), (302, 'AAA0002', 'Bruno', 3, 'N'),"
                  " (303, 'AAA0003', 'Carla', 3, 'N'), (304, 'AAA0004', 'Davi', 3, 'N'),"
                  " (305, 'AAA0005', 'Elisa', 3, 'N')");
    auto vehicleUploads = std::make_shared<std::atomic<int>>(0);
    auto checksSinceTheFailure = std::make_shared<std::atomic<int>>(0);
    site->setHandler([=](const RecordingSite::Request &request) {
        const RecordingSite::Reply away = RecordingSite::reply(200, "online").resetAfter(0);
        if (request.path == "/server/online.html") {
            if (*vehicleUploads == 3 && ++*checksSinceTheFailure == 1)
                return away;
            return RecordingSite::reply(200, "online");
        }
        if (request.path == "/server/cad_veiculo.php" && ++*vehicleUploads == 3)
            return away;
        return RecordingSite::reply(200, "ok");
    });
    startWindow();
    pressEnviar();

    QList<QByteArray> sent;
    for (const RecordingSite::Request &request : site->requests())
        sent << request.path.mid(8) + ' ' + formField(request.body, "CODIGO");
    EXPECT_EQ(sent, (QList<QByteArray>{"online.html <absent>", "cad_evento.php 7",
                                       "cad_veiculo.php 301", "cad_veiculo.php 302",
                                       "cad_veiculo.php 303", "online.html <absent>",
                                       "online.html <absent>", "cad_veiculo.php 305"}));
    EXPECT_EQ(frm->Shape1->color(), QColor(Qt::green)); // the fifth's upload

    using Marks = std::map<int, QString>;
    const Marks vehicles = marks("veiculo");
    EXPECT_EQ((Marks{{301, vehicles.at(301)},
                     {302, vehicles.at(302)},
                     {303, vehicles.at(303)},
                     {304, vehicles.at(304)},
                     {305, vehicles.at(305)}}),
              (Marks{{301, "S"}, {302, "S"}, {303, "N"}, {304, "N"}, {305, "S"}}));
    EXPECT_EQ(logTexts().last(), "Nao foi todos Veiculos");
}

// The link drops for ten seconds as a result's upload goes on the kept-open connection: that
// connection is dead for good, as is every one opened meanwhile, while its TCP peer on loopback
// lives on, as behind a relay. Once the link is back, the checks answered and the silence past
// 15 s, the upload is given up and the result goes again on a fresh connection, and is marked.
TEST_F(TransferTest, ResultLostToADroppedLinkGoesAgainOnAFreshConnectionOnceItIsBack) {
    environment.set("VAK_SITE_READ_TIMEOUT", "30");
    seedEvent();
    markEverythingSent();
    site->keepConnectionsOpen(60000);
    startWindow();
    pressEnviar(); // the event's upload leaves its connection open
    testDb().exec("UPDATE RESULTADOS SET WEB='N' WHERE CODIGO=1000");
    struct Link {
        std::mutex mutex;
        std::optional<QDeadlineTimer> downUntil;
        int deadUpTo = 0;
    };
    auto link = std::make_shared<Link>();
    site->setHandler([link](const RecordingSite::Request &request) {
        std::lock_guard lock(link->mutex);
        if (!link->downUntil && request.path == "/server/cad_resultado.php")
            link->downUntil = QDeadlineTimer(10000);
        const bool down = link->downUntil && !link->downUntil->hasExpired();
        if (down)
            link->deadUpTo = std::max(link->deadUpTo, request.connection);
        if (down || request.connection <= link->deadUpTo)
            return RecordingSite::neverAnswer();
        return RecordingSite::reply(200, request.path == "/server/online.html" ? "online" : "ok");
    });
    recordStatuses();
    pressEnviar();

    const QList<RecordingSite::Request> uploads = requestsTo("/server/cad_resultado.php");
    ASSERT_EQ(uploads.size(), 2);
    EXPECT_NE(uploads[1].connection, uploads[0].connection);
    EXPECT_EQ(formField(uploads[1].body, "CODIGO"), "1000");
    EXPECT_EQ(marks("RESULTADOS")[1000], "S");
    EXPECT_EQ(shownInLog("diag: ", statusesFrom).first(),
              "Exception:A ligacao com o site caiu durante o envio e voltou: a conexao, morta "
              "desde a queda, foi abandonada sem resposta do site.");
    EXPECT_EQ(logTexts().last(), "Finalizou");
    site->release();
}

// A reply that is neither word is the site's refusal: the status line says which record and the
// site's words, bounded and printable; so is a server error, with its status. Any other HTTP error
// is a failure of the post: the status line keeps the start message and the diagnostic log says
// why.
TEST_F(TransferTest, UnconfirmedRepliesLeaveTheRecordPending) {
    seedEvent();
    markEverythingSent();
    testDb().exec("UPDATE RESULTADOS SET WEB='N' WHERE CODIGO=1000");
    const QString refused = "Site recusou Resultado 1000: ";
    const struct {
        const char *name;
        RecordingSite::Reply reply;
        QString status;
        QString diagnostic;
    } cases[] = {
        {"neither word", RecordingSite::reply(200, "talvez\nok"), refused + "\"talvez\"", ""},
        {"capitals", RecordingSite::reply(200, "OK"), refused + "\"OK\"", ""},
        {"empty body", RecordingSite::reply(200, ""), refused + "(resposta vazia)", ""},
        {"control characters and a long line",
         RecordingSite::reply(200, "erro\x01\x1b[2J\t" + QByteArray(400, 'x')),
         refused + "\"erro  [2J " + QString(190, 'x') + "...\"", ""},
        {"server error", RecordingSite::reply(500, "ok"),
         refused + "HTTP 500 Internal Server Error, \"ok\"", "Exception:HTTP/1.1 500"},
        {"server error, empty and with a long reason",
         RecordingSite::raw("HTTP/1.0 502 Bad\x07" + QByteArray(70, 'r') + "\r\n\r\n"),
         refused + "HTTP 502 Bad " + QString(56, 'r') + "..., sem texto", "Exception:HTTP/1.0 502"},
        {"HTTP error", RecordingSite::reply(404, "ok"), "Iniciando cadastro de Resultado: 1000",
         "Exception:HTTP/1.1 404"},
        {"redirect", RecordingSite::reply(302, "ok", {{"Location", "/outro"}}),
         "Iniciando cadastro de Resultado: 1000", "Exception:HTTP/1.1 302"},
    };
    startWindow();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const RecordingSite::Reply reply = c.reply;
        answerUploads([reply](const RecordingSite::Request &) { return reply; });
        click(frm->btnResultados);

        EXPECT_EQ(marks("RESULTADOS")[1000], "N");
        EXPECT_EQ(frm->Panel1->text(), c.status);
        EXPECT_LE(frm->minimumSizeHint().width(), 408) << "a long status line widens the window";
        const QString diagnostic = frm->Memo1->toPlainText();
        if (QString(c.diagnostic).isEmpty())
            EXPECT_EQ(diagnostic, "");
        else
            EXPECT_TRUE(diagnostic.startsWith(c.diagnostic) && !diagnostic.contains('\n'))
                << diagnostic.toStdString();
    }
    EXPECT_FALSE(site->requests().isEmpty());
}

// One record the site refuses holds back only what names it: results name their vehicle, category
// and event, everything else the championship. A server error on that record alone is its refusal
// too. A refused change ("A") holds nothing: the site has a version of it. The refused record goes
// again in every cycle; the operator log says once which record and what the site said, again
// when its words change, and when the site takes it. A post that fails otherwise (an HTTP error
// that is no server error) still ends the cycle at its table; a cycle whose every post the site
// refused does not end "Finalizou".
TEST_F(TransferTest, ARecordTheSiteRefusesHoldsBackOnlyWhatNamesIt) {
    postOneAfterAnother();
    const QList<QByteArray> everything = {"campeonato 3",   "categorias 12",  "categorias 10",
                                          "evento 7",       "veiculo 102",    "veiculo 100",
                                          "resultado 1000", "resultado 1001", "resultado 1006"};
    const auto without = [&everything](const QList<QByteArray> &left) {
        QList<QByteArray> sent = everything;
        sent.removeIf([&left](const QByteArray &upload) { return left.contains(upload); });
        return sent;
    };
    const QString tookNothing = "O site recusou todos os registros deste ciclo: ";
    const QString serverError = "HTTP 500 Internal Server Error, ";
    const struct {
        const char *what;
        const char *table;
        QByteArray path;
        int code;
        int status; // of the site's replies to it until it takes it
        QString named;
        QList<QByteArray> sent; // in the first cycle
        QString endOfCycle;     // the site's words follow when it ends with tookNothing
        QString shown = {};     // what comes before the site's words in quotes
        const char *mark = "N"; // while refused
        QString endAgain = {};  // of the later cycles, when not endOfCycle
    } cases[] = {
        {"a vehicle refused", "veiculo", "/server/cad_veiculo.php", 100, 200,
         "Veiculo 100 (João Gonçalves)", without({"resultado 1000"}), "Finalizou"},
        {"a vehicle answered with a server error", "veiculo", "/server/cad_veiculo.php", 100, 500,
         "Veiculo 100 (João Gonçalves)", without({"resultado 1000"}), "Finalizou", serverError},
        {"a changed vehicle refused",
         "veiculo",
         "/server/cad_veiculo.php",
         102,
         200,
         "Veiculo 102 (Álvaro Souza)",
         everything,
         "Finalizou",
         {},
         "A"},
        {"a vehicle failing with an HTTP error",
         "veiculo",
         "/server/cad_veiculo.php",
         100,
         404,
         {},
         without({"resultado 1000", "resultado 1001", "resultado 1006"}),
         "Nao foi todos Veiculos"},
        {"a category refused", "categoria", "/server/cad_categorias.php", 10, 200,
         "Categoria 10 (Pro Street)", without({"resultado 1000", "resultado 1006"}), "Finalizou"},
        {"the event refused",
         "evento",
         "/server/cad_evento.php",
         7,
         200,
         "Evento 7 (Etapa de Verão)",
         without({"resultado 1000", "resultado 1001", "resultado 1006"}),
         "Finalizou",
         {},
         "N",
         tookNothing}, // later, the event is the cycles' only post
        {"the championship refused",
         "campeonato",
         "/server/cad_campeonato.php",
         3,
         200,
         "Campeonato 3 (Campeonato Gaúcho)",
         {"campeonato 3"},
         tookNothing},
        {"a result refused", "RESULTADOS", "/server/cad_resultado.php", 1000, 200, "Resultado 1000",
         everything, "Finalizou"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TestDatabase::instance().reset();
        seedEvent();
        frm.reset();
        startWindow();
        const QByteArray refused = c.path.mid(12).chopped(4) + ' ' + QByteArray::number(c.code);
        QList<QByteArray> sentAgain = c.sent; // in each later cycle until the site takes it
        sentAgain.removeIf([&refused](const QByteArray &upload) {
            return upload != refused && upload != "evento 7";
        });
        const auto told = [&c](const QString &words) { return c.shown + '"' + words + '"'; };
        const auto refuseWith = [&](const QString &words, const QList<QByteArray> &expected,
                                    const QString &end) {
            answerUploads([&c, words](const RecordingSite::Request &request) {
                const bool refused =
                    request.path == c.path && formField(request.body, "CODIGO").toInt() == c.code;
                return RecordingSite::reply(refused ? c.status : 200,
                                            refused ? words.toUtf8() : "ok");
            });
            site->clear();
            pressEnviar();
            QList<QByteArray> sent;
            for (const RecordingSite::Request &request : site->requests()) {
                if (request.path != "/server/online.html")
                    sent << request.path.mid(12).chopped(4) + ' ' +
                                formField(request.body, "CODIGO");
            }
            EXPECT_EQ(sent, expected) << words.toStdString();
            EXPECT_EQ(logTexts().last(), end == tookNothing ? tookNothing + told(words) : end)
                << words.toStdString();
        };
        const QString tooLong = "Erro: Data too long for column 'PILOTO' at row 1";
        const QString endAgain = c.endAgain.isEmpty() ? c.endOfCycle : c.endAgain;
        refuseWith(tooLong, c.sent, c.endOfCycle);
        refuseWith(tooLong, sentAgain, endAgain); // the same words: told once
        const QString otherWords = "Erro: o campo tem mais de 60 caracteres";
        refuseWith(otherWords, sentAgain, endAgain);
        EXPECT_EQ(marks(c.table)[c.code], c.mark);

        // The site takes it: what waited goes in the same cycle.
        answerUploads(
            [](const RecordingSite::Request &) { return RecordingSite::reply(200, "ok"); });
        pressEnviar();
        EXPECT_EQ(logTexts().last(), "Finalizou");
        EXPECT_EQ(marks(c.table)[c.code], "S");
        for (const int result : {1000, 1001, 1006})
            EXPECT_EQ(marks("RESULTADOS")[result], "S") << result;

        QStringList toldLines = logTexts().filter(QRegularExpression("^Site (recusou|aceitou) "));
        if (c.named.isEmpty())
            EXPECT_EQ(toldLines, QStringList{});
        else
            EXPECT_EQ(toldLines, (QStringList{"Site recusou " + c.named + ": " + told(tooLong),
                                              "Site recusou " + c.named + ": " + told(otherWords),
                                              "Site aceitou " + c.named}));
    }
}

// PHP 8.1 and later throws on an SQL error; with display_errors off (its production setting) it
// answers "HTTP/1.0 500 Internal Server Error" with an empty body. A site that builds its SQL by
// concatenation does so for a driver's name with an apostrophe. That vehicle is refused: the rest
// of the event goes, its results wait for it, the operator is told, and the light stays green.
TEST_F(TransferTest, AServerErrorWithAnEmptyBodyOnOneVehicleHoldsOnlyWhatNamesIt) {
    seedEvent();
    testDb().exec("UPDATE veiculo SET PILOTO='Ana D''Ávila' WHERE CODIGO=100");
    answerUploads([](const RecordingSite::Request &request) {
        if (request.path == "/server/cad_veiculo.php" && request.body.contains("D%27%C1vila"))
            return RecordingSite::raw("HTTP/1.0 500 Internal Server Error\r\n\r\n");
        return RecordingSite::reply(200, "ok");
    });
    startWindow();
    recordStatuses();
    pressEnviar();

    const QString told =
        "Site recusou Veiculo 100 (Ana D'Ávila): HTTP 500 Internal Server Error, sem texto";
    EXPECT_EQ(logTexts().filter("Site recusou"), QStringList{told});
    EXPECT_TRUE(statuses().contains(told));
    EXPECT_EQ(logTexts().last(), "Finalizou");
    EXPECT_EQ(frm->Shape1->color(), QColor(Qt::green));
    EXPECT_EQ(uploadedCodesInOrder("/server/cad_resultado.php"), (QList<int>{1001, 1006}));
    using Marks = std::map<int, QString>;
    EXPECT_EQ(marks("veiculo"), (Marks{{100, "N"}, {101, "S"}, {102, "S"}, {200, "N"}}));
    EXPECT_EQ(marks("RESULTADOS")[1000], "N");
    EXPECT_EQ(marks("RESULTADOS")[1001], "S");
    EXPECT_EQ(marks("RESULTADOS")[1006], "S");
    EXPECT_EQ(marks("evento")[7], "S");
    EXPECT_TRUE(frm->StatusBar1Panel1->text().contains("| recusados: 1 veic |"))
        << frm->StatusBar1Panel1->text().toStdString();

    // The next cycle sends it once more, after the event; the log does not say it again.
    site->clear();
    pressEnviar();
    EXPECT_EQ(uploadPaths(),
              (QList<QByteArray>{"/server/cad_evento.php", "/server/cad_veiculo.php"}));
    EXPECT_EQ(logTexts().filter("Site recusou"), QStringList{told});
    EXPECT_EQ(logTexts().last(), "Finalizou");
}

// Record after record answered with a server error is the site failing, not the records: at the
// third in a row, none taken between, the cycle ends at its table, as after a post that failed,
// the light turns red and none of them counts as refused. A record taken between starts the
// count again.
TEST_F(TransferTest, ThreeServerErrorsInARowEndTheCycle) {
    postOneAfterAnother();
    const QString siteFailed = "O site respondeu com erro a 3 registros seguidos (HTTP 500 "
                               "Internal Server Error, sem texto): a falha e do site, o ciclo "
                               "termina aqui.";
    const struct {
        const char *what;
        QList<QByteArray> failing; // answered 500
        QList<QByteArray> sent;
        QString end;
        QColor light;
        int refused; // told and counted
    } cases[] = {
        {"three in a row",
         {"evento 7", "veiculo 102", "veiculo 100"},
         {"evento 7", "veiculo 102", "veiculo 100"},
         "Nao foi todos Veiculos",
         Qt::red,
         0},
        {"one taken between",
         {"evento 7", "veiculo 100", "resultado 1001"},
         {"evento 7", "veiculo 102", "veiculo 100", "resultado 1001", "resultado 1006"},
         "Finalizou",
         Qt::green,
         3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TestDatabase::instance().reset();
        seedEvent();
        testDb().exec("UPDATE campeonato SET WEB='S'; UPDATE categoria SET WEB='S';"
                      "UPDATE evento SET WEB='S'");
        frm.reset();
        site->clear();
        const QList<QByteArray> failing = c.failing;
        answerUploads([failing](const RecordingSite::Request &request) {
            const QByteArray upload =
                request.path.mid(12).chopped(4) + ' ' + formField(request.body, "CODIGO");
            return failing.contains(upload) ? RecordingSite::raw("HTTP/1.0 500 Internal Server "
                                                                 "Error\r\n\r\n")
                                            : RecordingSite::reply(200, "ok");
        });
        startWindow();
        pressEnviar();

        QList<QByteArray> sent;
        for (const RecordingSite::Request &request : site->requests()) {
            if (request.path != "/server/online.html")
                sent << request.path.mid(12).chopped(4) + ' ' + formField(request.body, "CODIGO");
        }
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(logTexts().last(), c.end);
        EXPECT_EQ(logTexts().contains(siteFailed), c.light == Qt::red);
        EXPECT_EQ(frm->Shape1->color(), c.light);
        EXPECT_EQ(frm->StatusBar1Panel1->text().contains("recusados: "), c.refused > 0)
            << frm->StatusBar1Panel1->text().toStdString();
        EXPECT_EQ(logTexts().filter("Site recusou ").size(), c.light == Qt::red ? 2 : c.refused)
            << "the first two were told before the third showed the site failing";
    }
}

// A 503 or a 429 with Retry-After, to an upload or to the check: nothing goes to the site, not
// even a check, until the wait it asked for has passed; then the record goes. The log says until
// when.
TEST_F(TransferTest, AWaitTheSiteAsksForHoldsEveryRequestUntilItEnds) {
    const struct {
        const char *what;
        QByteArray path; // the first post there gets the wait
        RecordingSite::Reply wait;
        QString told;
    } cases[] = {
        {"a 503 to an upload, in seconds", "/server/cad_resultado.php",
         RecordingSite::reply(503, "", {{"Retry-After", "2"}}),
         "O site pediu para aguardar (HTTP 503 Service Unavailable, sem texto): nada vai ao site "
         "antes de "},
        {"a 429 to an upload, as a date", "/server/cad_resultado.php",
         RecordingSite::reply(429, "devagar",
                              {{"Date", "Wed, 21 Oct 2015 07:28:00 GMT"},
                               {"Retry-After", "Wed, 21 Oct 2015 07:28:02 GMT"}}),
         "O site pediu para aguardar (HTTP 429 Too Many Requests, \"devagar\"): nada vai ao site "
         "antes de "},
        {"a 503 to the check", "/server/online.html",
         RecordingSite::reply(503, "", {{"Retry-After", "2"}}),
         "O site pediu para aguardar (HTTP 503 Service Unavailable, sem texto): nada vai ao site "
         "antes de "},
    };
    seedEvent();
    markEverythingSent();
    startWindow();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        testDb().exec("UPDATE RESULTADOS SET WEB='N' WHERE CODIGO=1000");
        struct Answers {
            std::mutex mutex;
            QElapsedTimer clock;
            std::optional<qint64> waitAnsweredAt;
            QList<qint64> after; // when each request after the wait arrived
        };
        auto answers = std::make_shared<Answers>();
        answers->clock.start();
        site->setHandler([answers, c](const RecordingSite::Request &request) {
            std::lock_guard lock(answers->mutex);
            if (answers->waitAnsweredAt) {
                answers->after << answers->clock.elapsed();
            } else if (request.path == c.path) {
                answers->waitAnsweredAt = answers->clock.elapsed();
                return c.wait;
            }
            return RecordingSite::reply(200,
                                        request.path == "/server/online.html" ? "online" : "ok");
        });
        const qsizetype logBefore = logTexts().size();
        pressEnviar();
        EXPECT_EQ(frm->Shape1->color(), QColor(Qt::red));
        EXPECT_EQ(logTexts().last(), "Nao foi todos Resultados");
        // Enviar again and again: nothing goes until the wait has passed, then the record.
        QDeadlineTimer deadline(20000);
        while (marks("RESULTADOS")[1000] != "S" && !deadline.hasExpired()) {
            pressEnviar();
            QTest::qWait(100);
        }
        EXPECT_EQ(marks("RESULTADOS")[1000], "S");
        std::lock_guard lock(answers->mutex);
        ASSERT_TRUE(answers->waitAnsweredAt);
        ASSERT_FALSE(answers->after.isEmpty());
        EXPECT_GE(answers->after.first(), *answers->waitAnsweredAt + 2000);
        const QStringList told = logTexts().mid(logBefore).filter("O site pediu para aguardar");
        ASSERT_EQ(told.size(), 1);
        EXPECT_TRUE(told[0].startsWith(c.told)) << told[0].toStdString();
    }
}

// A site that takes nothing (a new release moved its handlers; the host answers 200 with its
// "page not found") is a failure the operator sees in every cycle: never "Finalizou", the light
// red. Refused three times in a row, its records go every five minutes: the cycles in between
// post nothing and still say so. Enviar sends them at once. Once the site takes them, the cycle
// ends as usual.
TEST_F(TransferTest, ASiteThatTakesNothingIsAFailureInEveryCycle) {
    seedEvent();
    testDb().exec("UPDATE campeonato SET WEB='S'; UPDATE categoria SET WEB='S'");
    answerUploads([](const RecordingSite::Request &) {
        return RecordingSite::reply(
            200, "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1><p>The "
                 "requested URL was not found on this server.</p></body></html>");
    });
    startWindow();
    const QString failure = "O site recusou todos os registros deste ciclo: \"404 Not Found Not "
                            "Found The requested URL was not found on this server.\"";
    // The event, then the vehicles; the results wait for the refused event.
    const QList<QByteArray> everyUpload = {"/server/cad_evento.php", "/server/cad_veiculo.php",
                                           "/server/cad_veiculo.php"};
    const struct {
        const char *cycle;
        std::function<void()> run;
        QList<QByteArray> sent;
    } cycles[] = {
        {"the first tick", [this] { tick(); }, everyUpload},
        {"the second tick", [this] { tick(); }, everyUpload},
        {"the third tick", [this] { tick(); }, everyUpload},
        {"the fourth tick: their turn not come", [this] { tick(); }, {}},
        {"Enviar", [this] { pressEnviar(); }, everyUpload},
    };
    for (const auto &c : cycles) {
        SCOPED_TRACE(c.cycle);
        site->clear();
        c.run();
        EXPECT_EQ(uploadPaths(), c.sent);
        EXPECT_EQ(logTexts().last(), failure);
        EXPECT_EQ(frm->Panel1->text(), failure);
        EXPECT_EQ(frm->Shape1->color(), QColor(Qt::red));
    }
    EXPECT_FALSE(logTexts().contains("Finalizou"));
    EXPECT_TRUE(requestsTo("/server/cad_resultado.php").isEmpty());

    answerUploads([](const RecordingSite::Request &) { return RecordingSite::reply(200, "ok"); });
    tick(); // their turn has not come: only Enviar sends them before it
    EXPECT_EQ(logTexts().last(), failure);
    pressEnviar();
    EXPECT_EQ(logTexts().last(), "Finalizou");
    EXPECT_EQ(frm->Shape1->color(), QColor(Qt::green));
    EXPECT_EQ(marks("RESULTADOS")[1000], "S");
}

// A refused record goes once in each cycle. After its third refusal in a row the log says when it
// goes next, five minutes on; the timer's cycles leave it out until then (the status line says
// so), and Enviar sends it at once. The driver's name is text, whatever it holds.
TEST_F(TransferTest, ARefusedRecordGoesOncePerCycleThenEveryFiveMinutesOrOnEnviar) {
    seedEvent();
    testDb().exec("UPDATE veiculo SET PILOTO='João 100%2 Gonçalves' WHERE CODIGO=100");
    refuseVehicle100();
    startWindow();
    const QString vehicle = "Veiculo 100 (João 100%2 Gonçalves)";
    const QRegularExpression next("^" + QRegularExpression::escape(vehicle) +
                                  " recusado (\\d) vezes seguidas: proximo envio as "
                                  "(\\d\\d:\\d\\d:\\d\\d), ou antes por Enviar\\.$");
    const auto toldNext = [&](int refusals) {
        const QStringList lines = logTexts().filter(next);
        EXPECT_EQ(lines.size(), std::max(0, refusals - 2));
        if (lines.isEmpty())
            return;
        const QRegularExpressionMatch match = next.match(lines.last());
        EXPECT_EQ(match.captured(1).toInt(), refusals);
        // Five minutes from now, give or take the cycle's time.
        const int inSeconds =
            (QTime::currentTime().secsTo(QTime::fromString(match.captured(2), "HH:mm:ss")) +
             86400) %
            86400;
        EXPECT_GE(inSeconds, 297) << lines.last().toStdString();
        EXPECT_LE(inSeconds, 300) << lines.last().toStdString();
    };
    for (int refusals = 1; refusals <= 3; ++refusals) {
        SCOPED_TRACE(refusals);
        site->clear();
        tick();
        EXPECT_EQ(uploadedCodes("/server/cad_veiculo.php").count(100), 1);
        EXPECT_EQ(logTexts().last(), "Finalizou");
        toldNext(refusals);
    }

    site->clear();
    recordStatuses();
    tick();
    EXPECT_EQ(uploadedCodes("/server/cad_veiculo.php"), QList<int>{});
    EXPECT_EQ(uploadPaths(), QList<QByteArray>{"/server/cad_evento.php"});
    EXPECT_EQ(statuses().filter(vehicle + " recusado pelo site: proximo envio as ").size(), 1);
    EXPECT_EQ(logTexts().last(), "Finalizou");

    site->clear();
    pressEnviar();
    EXPECT_EQ(uploadedCodes("/server/cad_veiculo.php"), QList<int>{100});
    toldNext(4);
}

TEST_F(TransferTest, HttpErrorOnOneRecordDoesNotStopTheNext) {
    postOneAfterAnother();
    seedEvent();
    markEverythingSent();
    testDb().exec("UPDATE RESULTADOS SET WEB='N' WHERE CODIGO IN (1000, 1003)");
    answerUploads([](const RecordingSite::Request &request) {
        return formField(request.body, "CODIGO") == "1000" ? RecordingSite::reply(404, "erro")
                                                           : RecordingSite::reply(200, "ok");
    });
    startWindow();
    pressEnviar();

    EXPECT_EQ(marks("RESULTADOS")[1000], "N");
    EXPECT_EQ(marks("RESULTADOS")[1003], "S");
    EXPECT_EQ(logTexts().last(), "Nao foi todos Resultados");
    // The failed upload is followed by a check before the next.
    QList<QByteArray> paths;
    for (const RecordingSite::Request &request : site->requests())
        paths << request.path;
    EXPECT_EQ(paths, (QList<QByteArray>{"/server/online.html", "/server/cad_evento.php",
                                        "/server/cad_resultado.php", "/server/online.html",
                                        "/server/cad_resultado.php"}));
}

// The status light and its time tell how the latest post went, an upload as well as a check.
TEST_F(TransferTest, TheLightAndItsTimeFollowTheLatestPost) {
    seedEvent();
    markEverythingSent();
    testDb().exec("UPDATE RESULTADOS SET WEB='N' WHERE CODIGO=1000");
    answerUploads([](const RecordingSite::Request &request) {
        return RecordingSite::reply(200, "ok").delayed(
            request.path == "/server/cad_resultado.php" ? 1100 : 0);
    });
    startWindow();
    pressEnviar();
    ASSERT_EQ(marks("RESULTADOS")[1000], "S");
    EXPECT_EQ(frm->Shape1->color(), QColor(Qt::green));
    EXPECT_EQ(frm->Label2->text(), "00:00:01"); // the upload's time; the check took less
    // The cycle's check alone: a second's silence on a live connection calls for no other.
    ASSERT_EQ(requestsTo("/server/online.html").size(), 1);

    // The check answers at once, the event's upload in a second; the cycle's last post fails.
    testDb().exec("UPDATE RESULTADOS SET WEB='N' WHERE CODIGO=1000");
    answerUploads([](const RecordingSite::Request &request) {
        return request.path == "/server/cad_resultado.php"
                   ? RecordingSite::reply(404, "erro")
                   : RecordingSite::reply(200, "ok").delayed(1100);
    });
    site->clear();
    pressEnviar();
    EXPECT_EQ(frm->Shape1->color(), QColor(Qt::red));
    EXPECT_EQ(frm->Label2->text(), "00:00:01"); // the event's, the latest answered post
    EXPECT_EQ(frm->Panel1->text(), "Iniciando cadastro de Resultado: 1000");
    // Check, event, result: nothing after the failure.
    EXPECT_EQ(site->requests().size(), 3);
    EXPECT_EQ(logTexts().last(), "Nao foi todos Resultados");
}

TEST_F(TransferTest, RowChangedWhileTheSiteAnsweredStaysPendingAndTheTransferGoesOn) {
    seedEvent();
    markEverythingSent();
    testDb().exec("UPDATE RESULTADOS SET WEB='N' WHERE CODIGO IN (1000, 1003)");
    // While the site answers, the timing system corrects a value the site
    // received of result 1000, and writes only columns the site never
    // receives of result 1003.
    answerUploads([this](const RecordingSite::Request &request) {
        const QByteArray code = formField(request.body, "CODIGO");
        if (code == "1000")
            testDb().exec("UPDATE RESULTADOS SET WEB='A', TFINAL=8.8 WHERE CODIGO=1000");
        if (code == "1003")
            testDb().exec("UPDATE RESULTADOS SET SMS_ENVIADO='S', DT_HR_ATUAL=NOW(), "
                          "VEL_PARC1=99.5 WHERE CODIGO=1003");
        return RecordingSite::reply(200, "ok");
    });
    startWindow();
    const int diagnosticsFrom = int(logFileLines().size());
    pressEnviar();

    EXPECT_EQ(marks("RESULTADOS")[1000], "A");
    EXPECT_EQ(marks("RESULTADOS")[1003], "S");
    EXPECT_EQ(shownInLog("diag: ", diagnosticsFrom),
              QStringList{"Exception:RESULTADOS 1000 mudou no banco durante o "
                          "envio; fica pendente para o proximo ciclo."});
    EXPECT_EQ(frm->StatusBar1Panel0->text(), "");
    EXPECT_EQ(logTexts().last(), "Finalizou");

    // The next cycle sends the corrected result as a change and marks it.
    answerUploads([](const RecordingSite::Request &) { return RecordingSite::reply(200, "ok"); });
    site->clear();
    pressEnviar();
    EXPECT_EQ(marks("RESULTADOS")[1000], "S");
    const QList<RecordingSite::Request> resent = requestsTo("/server/cad_resultado.php");
    ASSERT_EQ(resent.size(), 1);
    EXPECT_TRUE(resent[0].body.contains("TFINAL=8%2C8&"));
    EXPECT_TRUE(resent[0].body.endsWith("alterar=sim&"));
    EXPECT_EQ(logTexts().last(), "Finalizou");
}

// The site received a version the database no longer holds when a column its form carries changes
// while the site answers, and keeps records by code: an insert of a code it holds changes nothing.
// A table whose form can say "change" gets the mark "A" (kept in the database, so a restart keeps
// it) and its next upload replaces the site's copy; the others stay pending, the stage incomplete,
// and the site answers their next upload "existe". The column is each form's last of the record's
// own.
TEST_F(TransferTest,
       RecordChangedInAFormColumnDuringItsFirstUploadIsSentAgainAsAChangeWherePossible) {
    const struct {
        const char *table;
        QByteArray path;
        int code;
        const char *change;
        QByteArray field;
        QByteArray resent;      // the field as the next cycle sends it
        const char *marked;     // the mark the correction leaves
        const char *endOfCycle; // the first cycle's last log line
        bool siteTakesChange;
    } cases[] = {
        {"campeonato", "/server/cad_campeonato.php", 3, "PATROCINADOR = 'Posto Novo'",
         "PATROCINADOR", "Posto+Novo", "N", "Nao foi todos Campeonato", false},
        {"categoria", "/server/cad_categorias.php", 10, "TEMPO_MINIMO = 9.75", "TEMPO_MINIMO",
         "9%2C75", "N", "Nao foi todas Categorias", false},
        {"evento", "/server/cad_evento.php", 7, "`LOCAL` = 'Tarumã'", "LOCAL", "Tarum%E3", "N",
         "Nao foi todos Eventos", false},
        {"veiculo", "/server/cad_veiculo.php", 100, "CNH = '998877'", "CNH", "998877", "A",
         "Finalizou", true},
        {"RESULTADOS", "/server/cad_resultado.php", 1000, "RACE = 9", "RACE", "9", "A", "Finalizou",
         true},
    };
    seedEvent();
    markEverythingSent();
    startWindow();

    for (const auto &c : cases) {
        SCOPED_TRACE(c.table);
        testDb().exec(QStringLiteral("UPDATE %1 SET WEB = 'N' WHERE CODIGO = %2")
                          .arg(QLatin1String(c.table))
                          .arg(c.code));
        answerUploads([&](const RecordingSite::Request &request) {
            const QByteArray word = site->records().take(request);
            if (request.path == c.path && formField(request.body, "CODIGO").toInt() == c.code)
                testDb().exec(QStringLiteral("UPDATE %1 SET %2 WHERE CODIGO = %3")
                                  .arg(QLatin1String(c.table), QString::fromUtf8(c.change))
                                  .arg(c.code));
            return RecordingSite::reply(200, word);
        });
        const int diagnosticsFrom = int(logFileLines().size());
        pressEnviar();
        EXPECT_EQ(marks(c.table)[c.code], c.marked);
        EXPECT_EQ(shownInLog("diag: ", diagnosticsFrom),
                  QStringList{QStringLiteral("Exception:%1 %2 mudou no banco durante o "
                                             "envio; fica pendente para o proximo "
                                             "ciclo.")
                                  .arg(QLatin1String(c.table))
                                  .arg(c.code)});
        EXPECT_EQ(logTexts().last(), c.endOfCycle);
        EXPECT_NE(formField(site->records().copy(c.path, c.code), c.field), c.resent);

        site->keepRecordsByCode();
        site->clear();
        pressEnviar();
        EXPECT_EQ(marks(c.table)[c.code], "S");
        const QList<RecordingSite::Request> resent = requestsTo(c.path);
        ASSERT_FALSE(resent.isEmpty());
        EXPECT_EQ(formField(resent.last().body, c.field), c.resent);
        EXPECT_EQ(formField(site->records().copy(c.path, c.code), c.field) == c.resent,
                  c.siteTakesChange);
        EXPECT_EQ(logTexts().last(), "Finalizou");
    }
}

// The site took a record, but its answer never reached the tool (a crash between the site's "ok"
// and the mark is the same to the database); the timing system corrects the record while the tool
// is down. After a restart the insert is answered "existe": the record goes at once as a change,
// and is marked only once the site holds the corrected version.
TEST_F(TransferTest, RecordTheSiteTookUnmarkedAndCorrectedMeanwhileIsSentAsAChangeAfterARestart) {
    const struct {
        const char *table;
        QByteArray path;
        int code;
        const char *change;
        QByteArray field;
        QByteArray corrected;
        QByteArray changeField; // the form's line that says "change"
    } cases[] = {
        {"veiculo", "/server/cad_veiculo.php", 100, "CIDADE = 'Rio Grande'", "CIDADE", "Rio+Grande",
         "WEB=A"},
        {"RESULTADOS", "/server/cad_resultado.php", 1000, "TFINAL = 9.4", "TFINAL", "9%2C4",
         "alterar=sim"},
    };
    seedEvent();
    markEverythingSent();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.table);
        testDb().exec(QStringLiteral("UPDATE %1 SET WEB = 'N' WHERE CODIGO = %2")
                          .arg(QLatin1String(c.table))
                          .arg(c.code));
        answerUploads([&](const RecordingSite::Request &request) {
            const RecordingSite::Reply reply =
                RecordingSite::reply(200, site->records().take(request));
            return request.path == c.path ? reply.closedAfter(0) : reply;
        });
        startWindow();
        pressEnviar();
        ASSERT_EQ(marks(c.table)[c.code], "N");
        frm.reset();
        dm.reset();

        testDb().exec(QStringLiteral("UPDATE %1 SET %2 WHERE CODIGO = %3")
                          .arg(QLatin1String(c.table), QString::fromUtf8(c.change))
                          .arg(c.code));
        site->keepRecordsByCode();
        site->clear();
        startWindow();
        pressEnviar();

        const QList<RecordingSite::Request> sent = requestsTo(c.path);
        ASSERT_EQ(sent.size(), 2);
        EXPECT_FALSE(sent[0].body.contains(c.changeField + '&'));
        EXPECT_TRUE(sent[1].body.contains(c.changeField + '&'));
        EXPECT_EQ(formField(site->records().copy(c.path, c.code), c.field), c.corrected);
        EXPECT_EQ(marks(c.table)[c.code], "S");
        EXPECT_EQ(logTexts().last(), "Finalizou");
        frm.reset();
        dm.reset();
    }
}

// A server that keeps its own character set (a set-up for programs that write in a single-byte code
// page) ignores the one the client asks for at the handshake; the tool sets utf8mb4 once connected,
// so accented names reach the site in Windows-1252 as always and the guard finds each row as read.
TEST_F(TransferTest, ServerInACharacterSetOfItsOwnIsAskedForUtf8mb4AndEveryRecordIsMarked) {
    testDb().restartWith(
        {"--character-set-server=latin1", "--skip-character-set-client-handshake"});
    const auto usual = qScopeGuard([] { TestDatabase::instance().restartWith({}); });
    seedEvent();
    testDb().exec("UPDATE veiculo SET PILOTO = 'João Çaçador' WHERE CODIGO = 100");
    startWindow();
    pressEnviar();

    EXPECT_EQ(formField(requestsTo("/server/cad_campeonato.php").value(0).body, "CAMPEONATO"),
              "Campeonato+Ga%FAcho");
    QByteArray piloto;
    for (const RecordingSite::Request &request : requestsTo("/server/cad_veiculo.php")) {
        if (formField(request.body, "CODIGO") == "100")
            piloto = formField(request.body, "PILOTO");
    }
    EXPECT_EQ(piloto, "Jo%E3o+%C7a%E7ador");
    EXPECT_EQ(
        testDb().query(
            "SELECT 'campeonato', CODIGO FROM campeonato WHERE CODIGO = 3 AND "
            "NOT (WEB <=> BINARY 'S') UNION ALL SELECT 'categoria', CODIGO FROM categoria "
            "WHERE COD_CAMPEONATO = 3 AND NOT (WEB <=> BINARY 'S') UNION ALL SELECT 'evento', "
            "CODIGO FROM evento WHERE CODIGO = 7 AND NOT (WEB <=> BINARY 'S') UNION ALL "
            "SELECT 'veiculo', CODIGO FROM veiculo WHERE COD_CAMPEONATO = 3 AND "
            "NOT (WEB <=> BINARY 'S') UNION ALL SELECT 'RESULTADOS', CODIGO FROM RESULTADOS "
            "WHERE COD_EVENTO = 7 AND UPPER(SHARKTANK) = 'N' AND UPPER(LISTA) = 'N' AND "
            "WEB <> 'S'"),
        QList<QStringList>{});
    EXPECT_EQ(logTexts().last(), "Finalizou");
}

// Values the tool reads with a loss (a character Windows-1252 lacks, a time past
// 24 hours) reach the site as they always did, and the mark's guard, which
// compares what the server holds, lets each be marked: the cycle goes on to the
// results and ends.
TEST_F(TransferTest, ValuesReadWithALossAreMarkedOnceTheSiteTakesThem) {
    const struct {
        const char *what;
        const char *table;
        int code;
        const char *assignment;
        QByteArray field;
        QByteArray sent; // as the site receives it
    } cases[] = {
        {"a letter Windows-1252 lacks", "veiculo", 100, "PILOTO = 'Łukasz Wójcik'", "PILOTO",
         "%3Fukasz+W%F3jcik"},
        {"an emoji", "veiculo", 102, "EQUIPE = 'Equipe 🔥 Turbo'", "EQUIPE", "Equipe+%3F+Turbo"},
        {"a decomposed accent", "veiculo", 101, "PILOTO = 'Jose\u0301 Silva', WEB = 'N'", "PILOTO",
         "Jos%E9+Silva"},
        {"a time past 24 hours", "RESULTADOS", 1000, "HORA = '30:00:00'", "HORA", "00%3A00%3A00"},
    };
    seedEvent();
    for (const auto &c : cases)
        testDb().exec(QStringLiteral("UPDATE %1 SET %2 WHERE CODIGO = %3")
                          .arg(QLatin1String(c.table), QString::fromUtf8(c.assignment))
                          .arg(c.code));
    startWindow();
    pressEnviar();

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(marks(c.table)[c.code], "S");
        const QByteArray path = QByteArray(c.table) == "veiculo" ? "/server/cad_veiculo.php"
                                                                 : "/server/cad_resultado.php";
        QList<QByteArray> sent;
        for (const RecordingSite::Request &request : requestsTo(path)) {
            if (formField(request.body, "CODIGO").toInt() == c.code)
                sent << formField(request.body, c.field);
        }
        EXPECT_EQ(sent, QList<QByteArray>{c.sent});
    }
    EXPECT_EQ(uploadedCodesInOrder("/server/cad_resultado.php"), (QList<int>{1000, 1001, 1006}));
    EXPECT_EQ(logTexts().last(), "Finalizou");
}

// A mark is stored while the next result is checked and uploaded: a store the
// server refuses is known one result later, and still ends the transfer.
// The results go several at once, each on a connection of its own, and each one's mark is
// stored as its reply comes: while the site holds the first result's answer back, every other
// result is marked, and the status line says how many are in flight.
TEST_F(TransferTest, SeveralResultsGoAtOnceAndEachIsMarkedAsItsReplyComes) {
    seedEvent();
    markEverythingSent();
    addPendingResults(9);
    site->keepConnectionsOpen(5000);
    std::atomic<bool> release = false;
    answerUploads([&release](const RecordingSite::Request &request) {
        if (formField(request.body, "CODIGO") == "5001") {
            const QDeadlineTimer deadline(10000);
            while (!release && !deadline.hasExpired())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return RecordingSite::reply(200, "ok").delayed(50);
    });
    startWindow();
    recordStatuses();
    bool othersMarkedMeanwhile = false;
    awaitWork([&] {
        frm->btnEnviar->click();
        othersMarkedMeanwhile = waitUntil(
            [this] {
                const std::map<int, QString> marked = marks("RESULTADOS");
                for (int codigo = 5002; codigo <= 5009; ++codigo) {
                    if (marked.at(codigo) != "S")
                        return false;
                }
                return marked.at(5001) == "N";
            },
            10000);
        release = true;
    });

    EXPECT_TRUE(othersMarkedMeanwhile);
    EXPECT_EQ(marks("RESULTADOS")[5001], "S");
    EXPECT_EQ(site->mostAnsweringAtOnce(), vak::ToolSettings{}.conexoesSite);
    EXPECT_EQ(site->connectionsAccepted(), vak::ToolSettings{}.conexoesSite);
    EXPECT_TRUE(statuses().contains(QStringLiteral("Iniciando cadastro de Resultado: 5004 (%1 em "
                                                   "envio)")
                                        .arg(vak::ToolSettings{}.conexoesSite)))
        << statuses().join('\n').toStdString();
    EXPECT_EQ(requestsTo("/server/online.html").size(), 1);
    EXPECT_EQ(logTexts().last(), "Finalizou");
}

// A host that takes two connections from an address, and resets a third: the tool goes on with
// two for the rest of the cycle, says so once in the run, and tries its full number again in
// the next cycle. Every result goes once and is marked.
TEST_F(TransferTest, ASiteThatTakesFewerConnectionsIsGivenFewerAndToldOnce) {
    const QString notice = QStringLiteral("O site recusou uma conexao a mais: os envios seguem por "
                                          "2 conexoes neste ciclo; o proximo tenta %1 de novo.")
                               .arg(vak::ToolSettings{}.conexoesSite);
    seedEvent();
    markEverythingSent();
    addPendingResults(8);
    site->keepConnectionsOpen(5000);
    site->limitConnections(2, RecordingSite::Excess::Reset);
    answerUploads(
        [](const RecordingSite::Request &) { return RecordingSite::reply(200, "ok").delayed(50); });
    startWindow();
    pressEnviar();
    const int turnedAwayFirst = site->connectionsTurnedAway();
    testDb().exec("UPDATE RESULTADOS SET WEB = 'N' WHERE CODIGO > 5004");
    pressEnviar();

    EXPECT_GE(turnedAwayFirst, 1);
    EXPECT_GT(site->connectionsTurnedAway(), turnedAwayFirst) << "the next cycle tries again";
    EXPECT_EQ(site->mostConnectionsAtOnce(), 2);
    EXPECT_EQ(logTexts().count(notice), 1) << logTexts().join('\n').toStdString();
    for (const auto &[codigo, mark] : marks("RESULTADOS"))
        EXPECT_EQ(mark, "S") << codigo;
    EXPECT_EQ(uploadedCodesInOrder("/server/cad_resultado.php"),
              (QList<int>{5001, 5002, 5003, 5004, 5005, 5005, 5006, 5006, 5007, 5007, 5008, 5008}));
    EXPECT_EQ(logTexts().last(), "Finalizou");
}

TEST_F(TransferTest, StoreRefusedByTheServerEndsTheTransferWithItsError) {
    postOneAfterAnother();
    seedEvent();
    markEverythingSent();
    testDb().exec("UPDATE RESULTADOS SET WEB='N' WHERE CODIGO IN (1000, 1001, 1003, 1006);"
                  "CREATE TRIGGER RESULTADOS_trava BEFORE UPDATE ON RESULTADOS FOR EACH ROW "
                  "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'resultado travado'");
    answerUploads([](const RecordingSite::Request &) { return RecordingSite::reply(200, "ok"); });
    startWindow();
    const int diagnosticsFrom = int(logFileLines().size());
    pressEnviar();

    EXPECT_EQ(shownInLog("diag: ", diagnosticsFrom),
              QStringList{"Exception:SQL Error: resultado travado"});
    EXPECT_EQ(logTexts().last(), "SQL Error: resultado travado");
    const QList<int> uploaded = uploadedCodes("/server/cad_resultado.php");
    EXPECT_TRUE(uploaded == QList<int>{1000} || uploaded == (QList<int>{1000, 1001}))
        << "the transfer goes no further than the result after the refused store";
    for (int code : {1000, 1001, 1003, 1006})
        EXPECT_EQ(marks("RESULTADOS")[code], "N") << code;
    EXPECT_TRUE(frm->tmrEnviar->isActive());

    testDb().exec("DROP TRIGGER RESULTADOS_trava");
    pressEnviar();
    EXPECT_EQ(logTexts().last(), "Finalizou");
    for (int code : {1000, 1001, 1003, 1006})
        EXPECT_EQ(marks("RESULTADOS")[code], "S") << code;
}

TEST_F(TransferTest, DatabaseDownBetweenCyclesIsReportedAndTheUploadResumesByItself) {
    seedEvent();
    markEverythingSent();
    startWindow();
    tick();
    ASSERT_EQ(logTexts().last(), "Finalizou");

    testDb().stop();
    tick();
    QStringList log = logTexts();
    EXPECT_EQ(log.mid(log.size() - 4, 3),
              (QStringList{"Entrou no Timer", "Botao Enviar", "Conectando Banco"}));
    EXPECT_TRUE(log.last().startsWith("SQL Error: ")) << log.last().toStdString();
    EXPECT_TRUE(frm->StatusBar1Panel0->text().startsWith("SQL Error: "));
    // The failed connection left the timer counting: cycles stay a period apart.
    EXPECT_TRUE(frm->tmrEnviar->isActive());
    EXPECT_EQ(frm->tmrEnviar->interval(), 30000);

    testDb().start();
    testDb().exec("UPDATE RESULTADOS SET WEB='N' WHERE CODIGO=1000");
    tick();
    EXPECT_EQ(logTexts().last(), "Finalizou");
    EXPECT_EQ(marks("RESULTADOS")[1000], "S");
}

TEST_F(TransferTest, EnviarDuringARunningCycleRunsOneMoreCycleAfterIt) {
    seedEvent();
    markEverythingSent();
    answerUploads([](const RecordingSite::Request &) {
        return RecordingSite::reply(200, "ok").delayed(400);
    });
    startWindow();
    // Pressed twice while the event upload waits, and a hidden transfer
    // button clicked too: one more cycle follows, no transfer runs inside.
    QTimer::singleShot(150, frm->btnEnviar, &QPushButton::click);
    QTimer::singleShot(200, frm->btnEnviar, &QPushButton::click);
    QTimer::singleShot(250, frm->btnResultados, &QPushButton::click);
    pressEnviar();
    ASSERT_TRUE(waitUntil([&] { return logTexts().count("Finalizou") == 2; }, 10000));
    QTest::qWait(300);

    EXPECT_EQ(logTexts().mid(2), fullCycle + fullCycle);
    EXPECT_EQ(uploadPaths(), QList<QByteArray>(2, "/server/cad_evento.php"));
}

TEST_F(TransferTest, CloseWhileTheSiteIsSilentEndsPromptlyAndMarksNothing) {
    const struct {
        const char *what;
        bool checkAnswers;        // else the check itself waits
        bool byTerminationSignal; // else the window's close button
    } cases[] = {
        {"waiting for the check, closed", false, false},
        {"waiting for an upload, closed", true, false},
        {"waiting for an upload, SIGTERM", true, true},
    };
    environment.set("VAK_SITE_READ_TIMEOUT", "60");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TestDatabase::instance().reset();
        seedEvent();
        site->setHandler([&](const RecordingSite::Request &request) {
            if (request.path == "/server/online.html" && c.checkAnswers)
                return RecordingSite::reply(200, "online");
            return RecordingSite::neverAnswer();
        });
        frm.reset();
        startWindow();
        frm->show();
        vak::TerminationSignals terminationSignals;
        QObject::connect(&terminationSignals, &vak::TerminationSignals::terminationRequested,
                         frm.get(), &QWidget::close);
        recordStatuses();
        QElapsedTimer sinceClose;
        QTimer::singleShot(500, [&] {
            ASSERT_TRUE(site->waitForRequests(c.checkAnswers ? 2 : 1, 2000));
            sinceClose.start();
            if (c.byTerminationSignal)
                std::raise(SIGTERM);
            else
                frm->close();
        });
        pressEnviar();

        ASSERT_TRUE(sinceClose.isValid());
        EXPECT_TRUE(waitUntil([&] { return !frm->isVisible(); }, 2000));
        EXPECT_LT(sinceClose.elapsed(), 2000);
        EXPECT_TRUE(statuses().contains("Encerrando..."));
        EXPECT_FALSE(logTexts().contains("Finalizou"));
        EXPECT_EQ(marks("campeonato")[3], "N");
        site->release();
        site->clear();
    }
}

// The timing system's operator marks a refused record "S" by hand (it was put on the site by other
// means): the next cycle forgets the refusal, and what waited for it goes.
TEST_F(TransferTest, ARefusedRecordMarkedByHandNoLongerHoldsWhatNamesIt) {
    seedEvent();
    refuseVehicle100();
    startWindow();
    pressEnviar();
    ASSERT_EQ(marks("RESULTADOS")[1000], "N");

    testDb().exec("UPDATE veiculo SET WEB='S' WHERE CODIGO=100");
    site->clear();
    pressEnviar();
    EXPECT_EQ(uploadedCodes("/server/cad_veiculo.php"), QList<int>{});
    EXPECT_EQ(uploadedCodes("/server/cad_resultado.php"), QList<int>{1000});
    EXPECT_EQ(marks("RESULTADOS")[1000], "S");
    EXPECT_TRUE(frm->StatusBar1Panel1->text().startsWith(
        "Pendentes: 0 camp 0 cat 0 ev 0 veic 0 res | ultimo ok "))
        << frm->StatusBar1Panel1->text().toStdString();
}

TEST_F(TransferTest, StatusBarSaysWhatTheSiteStillLacks) {
    seedEvent();
    refuseVehicle100();
    startWindow();
    QStringList shown;
    TextsShown panel(*frm->StatusBar1Panel1, shown);
    pressEnviar();

    // Counted after the connect step: the championship, two categories, the
    // event, two vehicles and three results (the results query leaves out
    // 1003 without a mark and 1004 and 1005); then one less per confirmation.
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.first(), "Pendentes: 1 camp 2 cat 1 ev 2 veic 3 res | ultimo ok --");
    EXPECT_TRUE(shown.contains(
        QRegularExpression("^Pendentes: 0 camp 1 cat 1 ev 2 veic 3 res \\| ultimo ok " +
                           QStringLiteral("\\d\\d:\\d\\d:\\d\\d$"))));
    // Vehicle 100 was refused, and result 1000 waits for it: counted apart.
    EXPECT_EQ(logTexts().last(), "Finalizou");
    EXPECT_TRUE(frm->StatusBar1Panel1->text().startsWith(
        "Pendentes: 0 camp 0 cat 0 ev 0 veic 1 res | recusados: 1 veic | ultimo ok "))
        << frm->StatusBar1Panel1->text().toStdString();
    EXPECT_TRUE(frm->StatusBar1Panel1->toolTip().startsWith(
        "Ainda nao enviados ao site: 0 campeonato, 0 categorias, 0 evento, 0 veiculos, "
        "1 resultados.\nRecusados pelo site, enviados de novo a cada ciclo (apos 3 recusas "
        "seguidas, a cada 5 minutos ou por Enviar; o que depende deles aguarda): 1 veiculos.\n"
        "Ultima confirmacao do site: "))
        << frm->StatusBar1Panel1->toolTip().toStdString();

    // Taken, it is counted no more.
    answerUploads([](const RecordingSite::Request &) { return RecordingSite::reply(200, "ok"); });
    pressEnviar();
    EXPECT_TRUE(frm->StatusBar1Panel1->text().startsWith(
        "Pendentes: 0 camp 0 cat 0 ev 0 veic 0 res | ultimo ok "));
}

TEST_F(TransferTest, NoOpenEventIsSaidOncePerCycle) {
    const struct {
        const char *what;
        const char *sql;
        QString message;
    } cases[] = {
        {"no configuration row", "DELETE FROM CONFIGURACAO",
         "Nenhum evento aberto: CONFIGURACAO nao tem registro"},
        {"an event that does not exist", "UPDATE CONFIGURACAO SET COD_EVENTO_ABERTO=9",
         "Nenhum evento aberto: COD_EVENTO_ABERTO 9 nao existe"},
        {"an event whose championship is missing", "UPDATE CONFIGURACAO SET COD_EVENTO_ABERTO=8",
         "Nenhum evento aberto: o campeonato 99 do evento 8 nao existe"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TestDatabase::instance().reset();
        seedEvent();
        testDb().exec(c.sql);
        frm.reset();
        startWindow();
        recordStatuses();
        pressEnviar();
        pressEnviar();

        // An open event without its championship still sends the event and
        // its results, as the timing system has them.
        EXPECT_TRUE(requestsTo("/server/cad_campeonato.php").isEmpty());
        EXPECT_EQ(logTexts().count(c.message), 2);
        EXPECT_EQ(logTexts().count("Finalizou"), 2);
        EXPECT_EQ(statuses().value(0), c.message);
        EXPECT_EQ(marks("campeonato")[3], "N");
        site->clear();
    }
}

} // namespace
