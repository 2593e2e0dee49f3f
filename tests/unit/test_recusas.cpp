// The refusals' rooms: how a refused record is spaced, what the site's refusals and server errors
// come to for a piece of work, what an HTTP error reply says of the site, and the wait it may ask.

#include "printers.h"

#include "engine/estadodosite.h"
#include "engine/recusas.h"
#include "net/formpost.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vak::RecusasDoSite;
using vak::Registro;
using vak::RespostasDoSite;
using vak::Tabela;
using Relogio = RecusasDoSite::Relogio;

// A refused record goes in every cycle until its third refusal in a row; from then on at most
// every five minutes after its latest refusal; once the site takes it, the count starts again.
// Another record keeps its own count.
TEST(RecusasDoSiteTest, AfterThreeRefusalsInARowARecordGoesEveryFiveMinutes) {
    Relogio::time_point agora{24h};
    RecusasDoSite recusas([&agora] { return agora; });
    const Registro veiculo{Tabela::Veiculo, 100};
    const Registro resultado{Tabela::Resultado, 1000};
    enum class Acao { Recusa, Aceita, Nada };
    const struct {
        const char *passo;
        Relogio::duration depois; // of the step before
        Acao acao;
        int seguidas; // the refusal's count
        std::optional<Relogio::duration> proximoEnvioEm;
        std::optional<Relogio::duration> espera; // after the step
    } passos[] = {
        {"first refusal", 0s, Acao::Recusa, 1, std::nullopt, std::nullopt},
        {"second, a cycle later", 30s, Acao::Recusa, 2, std::nullopt, std::nullopt},
        {"third in a row", 30s, Acao::Recusa, 3, 5min, 5min},
        {"a second before its turn", 4min + 59s, Acao::Nada, 0, std::nullopt, 1s},
        {"its turn", 1s, Acao::Nada, 0, std::nullopt, std::nullopt},
        {"fourth", 0s, Acao::Recusa, 4, 5min, 5min},
        {"taken", 1min, Acao::Aceita, 0, std::nullopt, std::nullopt},
        {"refused again: counted anew", 0s, Acao::Recusa, 1, std::nullopt, std::nullopt},
    };
    for (const auto &p : passos) {
        SCOPED_TRACE(p.passo);
        agora += p.depois;
        if (p.acao == Acao::Recusa) {
            const RecusasDoSite::Aviso aviso = recusas.recusa(veiculo, "\"nao\"", true);
            EXPECT_EQ(aviso.novo, p.seguidas == 1); // the same words: told once
            EXPECT_EQ(aviso.seguidas, p.seguidas);
            EXPECT_EQ(aviso.proximoEnvioEm, p.proximoEnvioEm);
            recusas.recusa(resultado, "\"nao\"", true);
        } else if (p.acao == Acao::Aceita) {
            EXPECT_TRUE(recusas.aceita(veiculo));
        }
        EXPECT_EQ(recusas.esperaParaEnviar(veiculo), p.espera);
    }
    // The result, refused with the vehicle each time but never taken, keeps a count of its own.
    EXPECT_EQ(recusas.esperaParaEnviar(resultado), 5min);
    recusas.retira(resultado);
    EXPECT_FALSE(recusas.recusado(resultado));
    EXPECT_EQ(recusas.esperaParaEnviar(resultado), std::nullopt);
}

// Whether the site took nothing: each piece of work, in order, and what its end says.
TEST(RespostasDoSiteTest, ASiteThatTakesNothingIsToldUntilItTakesSomething) {
    using Trabalho = std::function<void(RespostasDoSite &)>;
    const Trabalho recusaTudo = [](RespostasDoSite &r) {
        r.recusado("\"a\"");
        r.recusado("\"Pagina nao encontrada\"");
    };
    const Trabalho aceitaUm = [](RespostasDoSite &r) {
        r.recusado("\"a\"");
        r.aceito();
    };
    const Trabalho soAdiados = [](RespostasDoSite &r) { r.adiado(); };
    const Trabalho nada = [](RespostasDoSite &) {};
    const std::optional<QString> naoEncontrada = "\"Pagina nao encontrada\"";
    const struct {
        const char *caso;
        std::vector<std::pair<Trabalho, std::optional<QString>>> trabalhos;
    } casos[] = {
        {"one record taken", {{aceitaUm, std::nullopt}}},
        {"every post refused: the latest words", {{recusaTudo, naoEncontrada}}},
        {"nothing posted", {{nada, std::nullopt}}},
        {"only refused records waiting their turn, none refused before",
         {{soAdiados, std::nullopt}}},
        {"refused records waiting, after a work that had everything refused",
         {{recusaTudo, naoEncontrada},
          {soAdiados, naoEncontrada},
          {nada, std::nullopt},
          {soAdiados, naoEncontrada},
          {aceitaUm, std::nullopt},
          {soAdiados, std::nullopt}}},
    };
    for (const auto &caso : casos) {
        SCOPED_TRACE(caso.caso);
        RespostasDoSite respostas;
        int n = 0;
        for (const auto &[trabalho, esperado] : caso.trabalhos) {
            respostas.trabalhoIniciado();
            trabalho(respostas);
            EXPECT_EQ(respostas.recusouTudo(), esperado) << "work " << ++n;
        }
    }
}

// Three server errors in a row, none taken between, are the site's own failure; a record taken,
// or a new piece of work, starts the count again; a refusal in a page of the site's does not.
TEST(RespostasDoSiteTest, ThreeServerErrorsInARowAreTheSitesFailure) {
    const Registro a{Tabela::Veiculo, 1}, b{Tabela::Veiculo, 2}, c{Tabela::Resultado, 3};
    using Passo = std::function<bool(RespostasDoSite &)>; // true when the site failed
    const auto erro = [](Registro r) {
        return [r](RespostasDoSite &s) { return s.erroDoServidor(r); };
    };
    const Passo aceito = [](RespostasDoSite &s) {
        s.aceito();
        return false;
    };
    const Passo recusado = [](RespostasDoSite &s) {
        s.recusado("\"x\"");
        return false;
    };
    const Passo novoTrabalho = [](RespostasDoSite &s) {
        s.trabalhoIniciado();
        return false;
    };
    const struct {
        const char *caso;
        std::vector<Passo> passos;
        bool falhou; // at the last step
        std::vector<Registro> seguidos;
    } casos[] = {
        {"three in a row", {erro(a), erro(b), erro(c)}, true, {a, b, c}},
        {"two", {erro(a), erro(b)}, false, {a, b}},
        {"one taken between", {erro(a), aceito, erro(b), erro(c)}, false, {b, c}},
        {"a refusal between", {erro(a), recusado, erro(b), erro(c)}, true, {a, b, c}},
        {"a new work between", {erro(a), erro(b), novoTrabalho, erro(c)}, false, {c}},
    };
    for (const auto &caso : casos) {
        SCOPED_TRACE(caso.caso);
        RespostasDoSite respostas;
        bool falhou = false;
        for (const Passo &passo : caso.passos) {
            EXPECT_FALSE(falhou) << "failed before the last step";
            falhou = passo(respostas);
        }
        EXPECT_EQ(falhou, caso.falhou);
        EXPECT_EQ(respostas.seguidosDoServidor(), caso.seguidos);
    }
}

// What an HTTP error reply says: a wait (503 or 429 with a readable Retry-After), the record's
// own refusal (any other server error), or a failed post.
TEST(ErroDoSiteTest, TheStatusAndRetryAfterTellAWaitARefusalOrAFailure) {
    using vak::ErroDoSite;
    using vak::PostError;
    const auto resposta = [](int status, std::optional<qint64> retryAfter) {
        PostError erro(PostError::Cause::Refused, "HTTP/1.1 " + QString::number(status));
        erro.setReply(status, "corpo", retryAfter);
        return erro;
    };
    const struct {
        const char *caso;
        PostError erro;
        ErroDoSite leitura;
    } casos[] = {
        {"500", resposta(500, std::nullopt), ErroDoSite::DoRegistro},
        {"500 with Retry-After", resposta(500, 10), ErroDoSite::DoRegistro},
        {"502", resposta(502, std::nullopt), ErroDoSite::DoRegistro},
        {"503", resposta(503, std::nullopt), ErroDoSite::DoRegistro},
        {"503 with Retry-After", resposta(503, 0), ErroDoSite::Espera},
        {"429 with Retry-After", resposta(429, 120), ErroDoSite::Espera},
        {"429", resposta(429, std::nullopt), ErroDoSite::Outro},
        {"404", resposta(404, std::nullopt), ErroDoSite::Outro},
        {"302", resposta(302, std::nullopt), ErroDoSite::Outro},
        {"a dropped link", PostError(PostError::Cause::LinkLost, "caiu"), ErroDoSite::Outro},
        {"a silent site", PostError(PostError::Cause::ReadTimeout, "Read timed out."),
         ErroDoSite::Outro},
    };
    for (const auto &caso : casos) {
        SCOPED_TRACE(caso.caso);
        EXPECT_EQ(vak::leErroDoSite(caso.erro), caso.leitura);
    }
}

// A site's Retry-After is granted up to ten minutes; a shorter one never cuts a wait short.
TEST(EstadoDoSiteTest, AWaitTheSiteAsksForIsBounded) {
    vak::EstadoDoSite site;
    EXPECT_EQ(site.espera(), std::nullopt);
    EXPECT_EQ(site.aguarda(-5), 0s);
    EXPECT_EQ(site.espera(), std::nullopt);
    EXPECT_EQ(site.aguarda(1000000000), vak::EstadoDoSite::maxEsperaPedida);
    EXPECT_EQ(site.aguarda(2), 2s);
    const std::optional<vak::EstadoDoSite::Relogio::duration> espera = site.espera();
    ASSERT_TRUE(espera);
    EXPECT_GT(*espera, 599s);
    EXPECT_LE(*espera, 600s);
}

} // namespace
