#include "uDM.h"

#include <algorithm>

using vak::FieldDef;
using FT = vak::FieldType;

TDM *DM = nullptr;

// Pieces of the selects, shared by the datasets and the watch's statement. The open event's
// results the cycle sends, after "where COD_EVENTO=...".
#define VAK_FILTRO_RESULTADOS                                                                      \
    "and (UPPER(SHARKTANK) = UPPER('N'))\n"                                                        \
    "and (UPPER(LISTA) = UPPER('N'))\n"                                                            \
    "and web<>'S'\n"
#define VAK_EVENTO_ABERTO "(SELECT COD_EVENTO_ABERTO FROM CONFIGURACAO LIMIT 1)"
#define VAK_CAMPEONATO_ABERTO                                                                      \
    "(SELECT COD_CAMPEONATO FROM evento WHERE CODIGO = " VAK_EVENTO_ABERTO ")"

// Every mark but exactly "S" (NULL, "s", "N", "A") is sent, as the transfers read it.
const char *const TDM::sqlPendentesDoEvento =
    "SELECT 0, CODIGO, WEB FROM campeonato WHERE CODIGO = " VAK_CAMPEONATO_ABERTO
    " AND NOT (WEB <=> BINARY 'S')\n"
    "UNION ALL SELECT 1, CODIGO, WEB FROM categoria WHERE COD_CAMPEONATO = " VAK_CAMPEONATO_ABERTO
    " AND NOT (WEB <=> BINARY 'S')\n"
    "UNION ALL SELECT 3, CODIGO, WEB FROM veiculo WHERE COD_CAMPEONATO = " VAK_CAMPEONATO_ABERTO
    " AND NOT (WEB <=> BINARY 'S')\n"
    "UNION ALL SELECT 4, CODIGO, WEB FROM RESULTADOS\n"
    "where COD_EVENTO=" VAK_EVENTO_ABERTO "\n" VAK_FILTRO_RESULTADOS;

const QList<FieldDef> TDM::camposCampeonato = {
    {"CODIGO", FT::Integer},       {"CAMPEONATO", FT::Text, 75},     {"DETALHES", FT::Text, 250},
    {"WEB", FT::Text, 1},          {"BONUS", FT::Text, 1},           {"TEMPO_MINIMO", FT::Text, 1},
    {"JEEP", FT::Text, 1},         {"PATROCINADOR", FT::Text, 30},   {"LOGOTIPO", FT::Text, 150},
    {"LARG_LANCADA", FT::Text, 1}, {"VEL_MAX_LANCADO", FT::Integer},
};

const QList<FieldDef> TDM::camposOrganizador = {
    {"CODIGO", FT::Integer},     {"ORGANIZADOR", FT::Text, 80}, {"FONE", FT::Text, 15},
    {"SITE", FT::Text, 100},     {"EMAIL", FT::Text, 100},      {"CIDADE", FT::Text, 80},
    {"ATIVO", FT::Text, 1},      {"WEB", FT::Text, 1},          {"CONTROLEWEB", FT::Text, 45},
    {"OP_MONITOR", FT::Integer},
};

const QList<FieldDef> TDM::camposEvento = {
    {"CODIGO", FT::Integer},
    {"EVENTO", FT::Text, 120},
    {"DATA", FT::Date},
    {"LOCAL", FT::Text, 50},
    {"COD_CAMPEONATO", FT::Integer},
    {"WEB", FT::Text, 1},
    {"LOGOTIPO_EVENTO", FT::Text, 200},
    {"COMPRIMENTO_PISTA", FT::Integer},
    {"APROVA_AUTO", FT::Text, 1},
    {"DIAL_AUTO", FT::Text, 1},
    {"PARCIAL01", FT::Integer},
    {"PARCIAL02", FT::Integer},
    {"PARCIAL03", FT::Integer},
    {"QRCODE_TEMPOS", FT::Text, 200},
    {"LINK_TEMPOS_SITE", FT::Text, 200},
    {"IMG_QRCODE", FT::Blob},
    {"IMG_LOGO_EVENTO", FT::Blob},
};

const QList<FieldDef> TDM::camposConfiguracao = {
    {"CODIGO", FT::Integer},     {"IMPRESSORA_TICKET", FT::Text, 1},
    {"LADO_PISTA", FT::Text, 1}, {"S_50M", FT::Text, 10},
    {"S_100M", FT::Text, 10},    {"PRINT_TICKET_AUTO", FT::Text, 1},
    {"AUTO_START", FT::Text, 1}, {"COD_EVENTO_ABERTO", FT::Integer},
};

const QList<FieldDef> TDM::camposVeiculo = {
    {"CODIGO", FT::Integer},      {"PLACA", FT::Text, 8},
    {"VEICULO", FT::Text, 60},    {"PILOTO", FT::Text, 60},
    {"CIDADE", FT::Text, 70},     {"DETALHES_VEICULO", FT::Text, 250},
    {"EQUIPE", FT::Text, 100},    {"EMAIL", FT::Text, 75},
    {"CELULAR", FT::Text, 15},    {"COD_CAMPEONATO", FT::Integer},
    {"WEB", FT::Text, 1},         {"CPF", FT::Text, 14},
    {"CNH", FT::Text, 14},        {"FOTO", FT::Text, 200},
    {"TMP_DIAL", FT::Float},      {"NOSHARK", FT::Text, 1},
    {"APELIDO", FT::Text, 15},    {"RG", FT::Text, 12},
    {"TMP_DIAL_AUTO", FT::Float}, {"DT_HR_CAD", FT::DateTime},
    {"FOTO_PILOTO", FT::Blob},
};

const QList<FieldDef> TDM::camposCategoria = {
    {"CODIGO", FT::Integer},          {"SIGLA", FT::Text, 5},
    {"CATEGORIA", FT::Text, 50},      {"DESCRICAO", FT::Text, 200},
    {"COD_CAMPEONATO", FT::Integer},  {"WEB", FT::Text, 1},
    {"TEMPO_MINIMO", FT::Float},      {"RECORD_TEMPO", FT::Float},
    {"RECORD_PILOTO", FT::Text, 100}, {"DATA_RECORD", FT::Date},
    {"MIN_PISTA_TOTAL", FT::Text, 1}, {"TEMPO_MAX", FT::Float},
    {"TXT_PAINEL", FT::Text, 5},      {"SHARKTANK", FT::Text, 1},
    {"TREE_MODE", FT::Integer},       {"MATA_MATA", FT::Text, 1},
    {"LISTA", FT::Text, 1},           {"DIAL_AUTO", FT::Text, 1},
};

const QList<FieldDef> TDM::camposResultado = {
    {"CODIGO", FT::Integer},
    {"COD_EVENTO", FT::Integer},
    {"COD_VEICULO", FT::Integer},
    {"COD_CATEGORIA", FT::Integer},
    {"LADO_PISTA", FT::Text, 8},
    {"STATUS", FT::Text, 10},
    {"BATERIA", FT::Text, 2},
    {"DATA", FT::Date},
    {"HORA", FT::Time},
    {"REACAO", FT::Float},
    {"TPISTA", FT::Float},
    {"TFINAL", FT::Float},
    {"TPES", FT::Float},
    {"WEB", FT::Text, 1},
    {"TBONUS", FT::Float},
    {"TPENALIZACAO", FT::Float},
    {"TVEL_FINAL", FT::Float},
    {"T100", FT::Float},
    {"T50", FT::Float},
    {"VEL_INICIAL", FT::Integer},
    {"VEL_FINAL", FT::Float},
    {"VEL_PARC1", FT::Float},
    {"VEL_PARC2", FT::Float},
    {"SMS_ENVIADO", FT::Text, 1},
    {"WHATS_ENVIADO", FT::Text, 1},
    {"DIAL", FT::Float},
    {"SHARKTANK", FT::Text, 1},
    {"LISTA", FT::Text, 1},
    {"DT_HR_ATUAL", FT::DateTime},
    {"TMP_ALVO", FT::Float},
    {"NA_MOSCA", FT::Float},
    {"RACE", FT::Integer},
};

TDM::TDM(QObject *parent)
    : QObject(parent), qryCampeonato("qryCampeonato", ZConnection,
                                     "select * from campeonato\n"
                                     "where codigo=:codigo\n"
                                     "order by campeonato",
                                     "campeonato", camposCampeonato),
      qryOrganizador("qryOrganizador", ZConnection, "select * from organizador\n", "organizador",
                     camposOrganizador),
      qryEvento("qryEvento", ZConnection,
                "select * from evento\n"
                "where codigo=:codigo",
                "evento", camposEvento),
      qryConfiguracao("qryConfiguracao", ZConnection, "SELECT * FROM CONFIGURACAO", "CONFIGURACAO",
                      camposConfiguracao),
      qryVeiculo("qryVeiculo", ZConnection,
                 "select * from veiculo\n"
                 "where cod_campeonato=:cod_camp\n"
                 "order by piloto\n",
                 "veiculo", camposVeiculo),
      qryCategoria("qryCategoria", ZConnection,
                   "select * from categoria\n"
                   "where COD_CAMPEONATO=:cod_campeonato\n"
                   "order by sigla",
                   "categoria", camposCategoria),
      qryResultado("qryResultado", ZConnection,
                   "select * from RESULTADOS\n"
                   "where COD_EVENTO=:COD_EVENTO\n" VAK_FILTRO_RESULTADOS "order by CODigo\n\n",
                   "RESULTADOS", camposResultado) {
    // Every table the tool reads is keyed by its CODIGO column.
    for (vak::Dataset *dataset : {&qryCampeonato, &qryOrganizador, &qryEvento, &qryConfiguracao,
                                  &qryVeiculo, &qryCategoria, &qryResultado})
        dataset->setKeyColumn("CODIGO");
    qryCampeonato.afterScroll = [this] { qryCampeonatoAfterScroll(); };
}

void TDM::qryCampeonatoAfterScroll() {
    const qint32 campeonato = qryCampeonato.fieldByName("CODIGO").asInteger();

    qryCategoria.close();
    qryCategoria.setParam("cod_campeonato", campeonato);
    qryCategoria.open();

    qryVeiculo.close();
    qryVeiculo.setParam("cod_camp", campeonato);
    qryVeiculo.open();
}

void TDM::conectabanco(const vak::DbSettings &settings) {
    ZConnection.close();
    ZConnection.setSettings(settings);
    ZConnection.setHostName(settings.host);
    ZConnection.open();

    for (vak::Dataset *dataset : {&qryOrganizador, &qryConfiguracao, &qryCampeonato, &qryResultado,
                                  &qryCategoria, &qryEvento}) {
        dataset->open();
    }

    qryEvento.close();
    qryEvento.setParam("codigo", qryConfiguracao.fieldByName("COD_EVENTO_ABERTO").asInteger());
    qryEvento.open();

    qryCampeonato.close();
    qryCampeonato.setParam("codigo", qryEvento.fieldByName("COD_CAMPEONATO").asInteger());
    qryCampeonato.open();

    reabreResultados();
}

void TDM::reabreResultados() {
    qryResultado.close();
    qryResultado.setParam("COD_EVENTO", qryEvento.fieldByName("CODIGO").asInteger());
    qryResultado.open();
}

QString TDM::semEventoAberto() {
    if (qryConfiguracao.isEmpty())
        return QStringLiteral("Nenhum evento aberto: CONFIGURACAO nao tem registro");
    const qint32 evento = qryConfiguracao.fieldByName("COD_EVENTO_ABERTO").asInteger();
    if (qryEvento.isEmpty())
        return QStringLiteral("Nenhum evento aberto: COD_EVENTO_ABERTO %1 nao existe").arg(evento);
    if (qryCampeonato.isEmpty())
        return QStringLiteral("Nenhum evento aberto: o campeonato %1 do evento %2 nao existe")
            .arg(qryEvento.fieldByName("COD_CAMPEONATO").asInteger())
            .arg(evento);
    return {};
}

std::array<int, 5> TDM::contaPendentes() const {
    // Rows whose mark is not "S"; the results dataset holds no other.
    const auto naoEnviados = [](const vak::Dataset &dataset) {
        const QList<FieldDef> &campos = dataset.fieldDefs();
        const auto web = std::find_if(campos.begin(), campos.end(),
                                      [](const FieldDef &campo) { return campo.name == "WEB"; });
        const int coluna = static_cast<int>(web - campos.begin());
        int pendentes = 0;
        for (int linha = 0; linha < dataset.recordCount(); ++linha)
            pendentes += dataset.textAt(linha, coluna) != "S";
        return pendentes;
    };
    return {naoEnviados(qryCampeonato), naoEnviados(qryCategoria), naoEnviados(qryEvento),
            naoEnviados(qryVeiculo), naoEnviados(qryResultado)};
}
