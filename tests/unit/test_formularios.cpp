#include "engine/formularios.h"
#include "printers.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using vak::Formularios;
using vak::RegistroLido;
using vak::Tabela;
using vak::ValorLido;

const vak::Regional ptBR(QStringLiteral("pt_BR"), QStringLiteral("pt_BR"));
const vak::Regional enUS(QStringLiteral("en_US"), QStringLiteral("en_US"));

// A result as the data module reads it: its form's values by line name, in the description's
// order.
RegistroLido resultado(const QByteArray &marca) {
    const std::map<QByteArray, ValorLido> porLinha = {
        {"CODIGO", qint32(1000)},
        {"COD_EVENTO", qint32(7)},
        {"COD_VEICULO", qint32(100)},
        {"COD_CATEGORIA", qint32(12)},
        {"LADO_PISTA", QByteArray("E")},
        {"VEL_FINAL", 187.5},
        {"STATUS", QByteArray("D\xC1")}, // Windows-1252 "DÁ", sent as those bytes
        {"BATERIA", QByteArray("2")},
        {"DATA", QDate(2026, 3, 9)},
        {"HORA", QTime(14, 5, 7)},
        {"REACAO", 0.045},
        {"TPISTA", 6.5},
        {"TFINAL", 0.0},
        {"TPES", 1234.0},
        {"T50", 3.25},
        {"TBONUS", 0.0},
        {"TPENALIZACAO", 0.0},
        {"TVEL_FINAL", 0.0},
        {"T100", 0.1},
        {"RACE", qint32(3)},
        {"COD_CAMPEONATO", qint32(3)},
        {"alterar", marca},
    };
    RegistroLido registro{.tabela = Tabela::Resultado,
                          .linha = 0,
                          .codigo = 1000,
                          .marca = marca,
                          .controleWeb = "ctl=Secreto&42",
                          .valores = {},
                          .textoInicio = "1000",
                          .textoExiste = {},
                          .nome = {}};
    for (const vak::Campo &campo : vak::tabelaWeb(Tabela::Resultado).formulario)
        registro.valores << porLinha.at(campo.nome);
    return registro;
}

// A result's form, line by line as the site reads it, written under each regional setting; the
// change line only for a record marked "A".
TEST(Formularios, AResultsFormFromItsValue) {
    const QList<QByteArray> abertura = {"cadastra=sim", "MM_insert=form1",
                                        "CONTROLEWEB=ctl=Secreto&42"};
    const struct {
        const char *caso;
        const vak::Regional &regional;
        QByteArray marca;
        QList<QByteArray> linhas;
    } casos[] = {
        {"pt_BR, a new record",
         ptBR,
         "N",
         {"CODIGO=1000",     "COD_EVENTO=7",  "COD_VEICULO=100", "COD_CATEGORIA=12",
          "LADO_PISTA=E",    "VEL_FINAL=188", "STATUS=D\xC1",    "BATERIA=2",
          "DATA=09/03/2026", "HORA=14:05:07", "REACAO=0,045",    "TPISTA=6,5",
          "TFINAL=0",        "TPES=1234",     "T50=3,25",        "TBONUS=0",
          "TPENALIZACAO=0",  "TVEL_FINAL=0",  "T100=0,1",        "RACE=3",
          "COD_CAMPEONATO=3"}},
        {"en_US, a change", enUS, "A", {"CODIGO=1000",      "COD_EVENTO=7",   "COD_VEICULO=100",
                                        "COD_CATEGORIA=12", "LADO_PISTA=E",   "VEL_FINAL=188",
                                        "STATUS=D\xC1",     "BATERIA=2",      "DATA=3/9/26",
                                        "HORA=2:05:07 PM",  "REACAO=0.045",   "TPISTA=6.5",
                                        "TFINAL=0",         "TPES=1234",      "T50=3.25",
                                        "TBONUS=0",         "TPENALIZACAO=0", "TVEL_FINAL=0",
                                        "T100=0.1",         "RACE=3",         "COD_CAMPEONATO=3",
                                        "alterar=sim"}},
        // Only "A" is a change: "a" or an empty mark is a new record.
        {"a lower-case mark", ptBR, "a", {}},
        {"an empty mark", ptBR, "", {}},
    };
    for (const auto &caso : casos) {
        SCOPED_TRACE(caso.caso);
        const QList<QByteArray> formulario =
            Formularios(caso.regional).formulario(resultado(caso.marca));
        EXPECT_EQ(formulario.mid(0, 3), abertura);
        if (!caso.linhas.isEmpty())
            EXPECT_EQ(formulario.mid(3), caso.linhas);
        else
            EXPECT_FALSE(formulario.contains("alterar=sim")) << formulario.join('&').toStdString();
    }
}

// What a form names, by the keys it sends: a result waits for its event, vehicle, category and
// championship.
TEST(Formularios, TheRecordsAFormNames) {
    const QList<vak::Registro> esperados = {{Tabela::Evento, 7},
                                            {Tabela::Veiculo, 100},
                                            {Tabela::Categoria, 12},
                                            {Tabela::Campeonato, 3}};
    EXPECT_EQ(Formularios(ptBR).referidos(resultado("N")), esperados);
}

} // namespace
