// The reply word the upload decision is taken on, against what the operator
// reads in the window's reply box: they must always agree.

#include "toolwindow.h"

#include "engine/resposta.h"

#include <QTextBlock>

namespace {

struct ReplyCase {
    const char *what;
    QByteArray body;
    QString firstLine;
};

const ReplyCase replyCases[] = {
    {"a bare word", "ok", "ok"},
    {"LF", "ok\nsecond", "ok"},
    {"CR", "existe\rsecond", "existe"},
    {"CRLF", "ok\r\nsecond", "ok"},
    {"LF CR", "ok\n\rsecond", "ok"},
    {"a blank first line", "\nok", ""},
    {"empty", "", ""},
    {"only a line break", "\r\n", ""},
    {"a UTF-8 byte-order mark, read as Windows-1252", "\xEF\xBB\xBFok\n", "\u00EF\u00BB\u00BFok"},
    {"markup is text", "<b>ok</b>\n", "<b>ok</b>"},
    {"a break in markup is no line break", "ok<br>x", "ok<br>x"},
    {"trailing blank", "ok \n", "ok "},
    {"capitals", "OK", "OK"},
    {"a tab", "ok\tx", "ok\tx"},
    {"Windows-1252 letters", "n\xE3o\n", "n\u00E3o"},
    {"a C1 control", QByteArray("ok\x85x"), "ok\u2026x"},
    {"a form feed", "ok\fx", "ok\fx"},
    {"a vertical tab", "ok\vx", "ok\vx"},
};

class ReplyWordTest : public ToolWindowTest {};

TEST_F(ReplyWordTest, FirstLineIsWhatTheReplyBoxShows) {
    frm = std::make_unique<TfrmPrincipal>(*(dm = std::make_unique<TDM>()));
    for (const ReplyCase &c : replyCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vak::primeiraLinhaResposta(c.body), c.firstLine);
        frm->mostraResposta(vak::textoResposta(c.body));
        EXPECT_EQ(replyBox().document()->firstBlock().text(), c.firstLine);
    }
}

TEST_F(ReplyWordTest, BoxLoadsOnlyTheLatestReplyOfEachRoundOfEvents) {
    frm = std::make_unique<TfrmPrincipal>(*(dm = std::make_unique<TDM>()));
    int loads = 0;
    QObject::connect(frm->reResp, &QPlainTextEdit::textChanged, [&loads] { ++loads; });
    const auto record = [this] {
        // A record's check and upload: the box emptied and filled twice.
        for (const char *reply : {"", "ok", "", "ok"})
            frm->mostraResposta(QString::fromLatin1(reply));
    };
    record();
    EXPECT_EQ(replyBox().toPlainText(), "ok");
    EXPECT_EQ(loads, 1);
    record();
    EXPECT_EQ(replyBox().toPlainText(), "ok");
    EXPECT_EQ(loads, 1) << "the box showed that reply already";
    // Typing in the box does not stop the next reply from replacing it.
    frm->reResp->setPlainText("digitado");
    record();
    EXPECT_EQ(replyBox().toPlainText(), "ok");
    frm->mostraResposta({});
    EXPECT_EQ(replyBox().toPlainText(), "");
}

} // namespace
