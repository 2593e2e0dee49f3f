/*
 * Describes, as data, the five tables whose records go to the web site. Each row holds a table's
 * select, its columns, where the select's parameter comes from, the SQL condition for pending
 * records, the site page, the form fields and the operator's messages. tabelaWeb() hands out a row
 * by its enumerator, and the two TabelaWeb methods derive their answers from that row's form
 * alone. The SQL pieces are macros so that they join the neighbouring literals at compile time,
 * and the sent mark in them is the same text as MarcaWeb::enviado.
 */
#include "dados/tabelas.h"

namespace vak {

namespace {

// The mark of a record the site holds (see MarcaWeb).
#define VAK_ENVIADO "S"

// Pieces of the selects, shared by the datasets and the watch. The open event's results the cycle
// sends, after "where COD_EVENTO=...": its mark compared by the server (see MarcaWeb).
#define VAK_FILTRO_RESULTADOS                                                                      \
    "and (UPPER(SHARKTANK) = UPPER('N'))\n"                                                        \
    "and (UPPER(LISTA) = UPPER('N'))\n"                                                            \
    "and web<>'" VAK_ENVIADO "'\n"
// The open event and its championship, as the server finds them.
#define VAK_EVENTO_ABERTO "(SELECT COD_EVENTO_ABERTO FROM CONFIGURACAO LIMIT 1)"
// Goes from the configuration to the event to its championship inside one statement: with
// COD_EVENTO_ABERTO 7 and event 7 in championship 3, the condition on veiculo becomes
// COD_CAMPEONATO = 3. With no open event the subselect gives NULL, the comparison is not true, and
// no record counts as pending.
#define VAK_CAMPEONATO_ABERTO                                                                      \
    "(SELECT COD_CAMPEONATO FROM evento WHERE CODIGO = " VAK_EVENTO_ABERTO ")"
// A pending record as MarcaWeb::pendente() reads it, NULL and "s" included, for the server.
#define VAK_NAO_ENVIADO " AND NOT (WEB <=> BINARY '" VAK_ENVIADO "')\n"

// The two formats the forms use most, named short so that each field stays on one line.
constexpr Formato I = Formato::Inteiro;
constexpr Formato N = Formato::Numero;
using FT = FieldType;

} // namespace

// Spelled in capitals like the form rows, because recebeAlteracao() compares the two byte for
// byte.
const QByteArray MarcaWeb::coluna = "WEB";
// Built from the macro the SQL uses, so the mark compared here and by the server cannot drift
// apart. The two conditions treat a NULL mark differently: NULL<>'S' is not true, so the results
// filter leaves such a row out, while NULL <=> 'S' is 0 and VAK_NAO_ENVIADO takes it.
const QByteArray MarcaWeb::enviado = VAK_ENVIADO;
// Differs from the sent mark, so a record carrying it matches the pending conditions again.
const QByteArray MarcaWeb::alterado = "A";
// Matches the pending conditions just as "A" does; they only ask whether the mark is "S" and do
// not tell these two apart.
const QByteArray MarcaWeb::aguardando = "N";

// Lists the columns the form names, in form order and each one once. Categoria has seven form
// fields but gives six columns, since CODIGO_CAMP and COD_CAMPEONATO both name COD_CAMPEONATO. The
// list is built anew on each call and belongs to the caller.
QList<QByteArray> TabelaWeb::colunasEnviadas() const {
    QList<QByteArray> colunas;
    for (const Campo &campo : formulario) {
        // A field may have no column, as COD_CAMPEONATO of Resultado does, so null is tested
        // before the name is used. What is collected is the column and not the form's name: the
        // field "alterar" adds WEB.
        if (campo.coluna && !colunas.contains(campo.coluna))
            colunas << campo.coluna;
    }
    return colunas;
}

// True when the form carries the record's mark: Veiculo does through its field WEB and Resultado
// through "alterar". The other three tables have a WEB column too, but their forms do not name it,
// so they give false. Adding or removing such a form field changes this answer with no flag to
// update.
bool TabelaWeb::recebeAlteracao() const {
    // The match is case-sensitive: a form row naming the column "web" would give false here,
    // although MariaDB itself ignores the case of column names.
    return colunasEnviadas().contains(MarcaWeb::coluna);
}

// Returns a reference to a constant row that lives until the program ends, so callers may keep it.
// The table is built once, on the first call, and C++ makes that first call safe between threads.
const TabelaWeb &tabelaWeb(Tabela tabela) {
    // The group after the columns names the select's parameter, the table its value comes from and
    // the column there. Evento has no such table and starts the chain from COD_EVENTO_ABERTO;
    // Campeonato and Resultado follow from Evento, then Categoria and Veiculo from Campeonato.
    // With event 7 open in championship 3, Evento and Resultado select by 7 and the other three by
    // 3. Rows are filled by position: swapping two neighbouring flags or messages still compiles,
    // so a new row must keep the exact order, with nullptr where a text does not apply.
    static const TabelaWeb tabelas[] = {
        {Tabela::Campeonato,
         "qryCampeonato",
         "campeonato",
         "CODIGO",
         "select * from campeonato\n"
         "where codigo=:codigo\n"
         "order by campeonato",
         {
             {"CODIGO", FT::Integer},
             {"CAMPEONATO", FT::Text, 75},
             {"DETALHES", FT::Text, 250},
             {"WEB", FT::Text, 1},
             {"BONUS", FT::Text, 1},
             {"TEMPO_MINIMO", FT::Text, 1},
             {"JEEP", FT::Text, 1},
             {"PATROCINADOR", FT::Text, 30},
             {"LOGOTIPO", FT::Text, 150},
             {"LARG_LANCADA", FT::Text, 1},
             {"VEL_MAX_LANCADO", FT::Integer},
         },
         {"codigo", Tabela::Evento, "COD_CAMPEONATO"},
         " WHERE CODIGO = " VAK_CAMPEONATO_ABERTO VAK_NAO_ENVIADO,
         false,
         false,
         false,
         "/server/cad_campeonato.php",
         {{"CODIGO", "CODIGO", I},
          {"CAMPEONATO", "CAMPEONATO"},
          {"DETALHES", "DETALHES"},
          {"BONUS", "BONUS"},
          {"TEMPO_MINIMO", "TEMPO_MINIMO"}, // a text column in this table
          {"JEEP", "JEEP"},
          {"PATROCINADOR", "PATROCINADOR"}},
         "Iniciando cadastro de Campeonato.",
         nullptr,
         "Campeonato cadastrado com sucesso.",
         "Campeonato ja existe no sistema web.",
         nullptr,
         "Campeonato ja cadastrado sistema web.",
         "Botao Campeonato",
         "Nao foi todos Campeonato"},
        {Tabela::Categoria,
         "qryCategoria",
         "categoria",
         "CODIGO",
         "select * from categoria\n"
         "where COD_CAMPEONATO=:cod_campeonato\n"
         "order by sigla",
         {
             {"CODIGO", FT::Integer},
             {"SIGLA", FT::Text, 5},
             {"CATEGORIA", FT::Text, 50},
             {"DESCRICAO", FT::Text, 200},
             {"COD_CAMPEONATO", FT::Integer},
             {"WEB", FT::Text, 1},
             {"TEMPO_MINIMO", FT::Float},
             {"RECORD_TEMPO", FT::Float},
             {"RECORD_PILOTO", FT::Text, 100},
             {"DATA_RECORD", FT::Date},
             {"MIN_PISTA_TOTAL", FT::Text, 1},
             {"TEMPO_MAX", FT::Float},
             {"TXT_PAINEL", FT::Text, 5},
             {"SHARKTANK", FT::Text, 1},
             {"TREE_MODE", FT::Integer},
             {"MATA_MATA", FT::Text, 1},
             {"LISTA", FT::Text, 1},
             {"DIAL_AUTO", FT::Text, 1},
         },
         {"cod_campeonato", Tabela::Campeonato, "CODIGO"},
         " WHERE COD_CAMPEONATO = " VAK_CAMPEONATO_ABERTO VAK_NAO_ENVIADO,
         true,
         false,
         false,
         "/server/cad_categorias.php",
         {{"CODIGO", "CODIGO", I},
          {"CATEGORIA", "CATEGORIA"},
          {"SIGLA", "SIGLA"},
          {"DESCRICAO", "DESCRICAO"},
          {"CODIGO_CAMP", "COD_CAMPEONATO", I},
          {"TEMPO_MINIMO", "TEMPO_MINIMO", N},
          {"COD_CAMPEONATO", "COD_CAMPEONATO", I, Origem::Campeonato}},
         "Iniciando cadastro de Categoria: ",
         "CATEGORIA",
         "Categoria cadastrado com sucesso.",
         "Categoria ja existe no sistema web.",
         nullptr,
         "Categoria ja cadastrado sistema web.",
         "Botao Categoria",
         "Nao foi todas Categorias"},
        {Tabela::Evento,
         "qryEvento",
         "evento",
         "CODIGO",
         "select * from evento\n"
         "where codigo=:codigo",
         {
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
         },
         {"codigo", std::nullopt, "COD_EVENTO_ABERTO"},
         nullptr,
         false,
         true,
         false,
         "/server/cad_evento.php",
         {{"CODIGO", "CODIGO", I},
          {"EVENTO", "EVENTO"},
          {"DATA", "DATA", Formato::Data},
          {"LOCAL", "LOCAL"},
          {"COD_CAMPEONATO", "COD_CAMPEONATO", I}},
         "Iniciando cadastro do Evento.",
         nullptr,
         "Evento cadastrado com sucesso.",
         "Evento ja existe no sistema web.",
         nullptr,
         "",
         "Botao Evento",
         "Nao foi todos Eventos"},
        {Tabela::Veiculo,
         "qryVeiculo",
         "veiculo",
         "CODIGO",
         "select * from veiculo\n"
         "where cod_campeonato=:cod_camp\n"
         "order by piloto\n",
         {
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
         },
         {"cod_camp", Tabela::Campeonato, "CODIGO"},
         " WHERE COD_CAMPEONATO = " VAK_CAMPEONATO_ABERTO VAK_NAO_ENVIADO,
         true,
         false,
         false,
         "/server/cad_veiculo.php",
         {{"CODIGO", "CODIGO", I},
          {"PLACA", "PLACA"},
          {"VEICULO", "VEICULO"},
          {"PILOTO", "PILOTO"},
          {"CIDADE", "CIDADE"},
          {"DETALHES_VEICULO", "DETALHES_VEICULO"},
          {"EQUIPE", "EQUIPE"},
          {"EMAIL", "EMAIL"},
          {"CELULAR", "CELULAR"},
          {"WEB", "WEB"}, // the vehicle's mark as it stands when sent
          {"CPF", "CPF"},
          {"CNH", "CNH"},
          {"COD_CAMPEONATO", "COD_CAMPEONATO", I, Origem::Campeonato}},
         "Iniciando cadastro de Veiculo: ",
         "PILOTO",
         "Veiculo cadastrado com sucesso.",
         "Veiculo ja existe no sistema web. ",
         "PLACA",
         "Veiculo ja cadastrado sistema web.",
         "Botao Veiculos",
         "Nao foi todos Veiculos"},
        {Tabela::Resultado,
         "qryResultado",
         "RESULTADOS",
         "CODIGO",
         "select * from RESULTADOS\n"
         "where COD_EVENTO=:COD_EVENTO\n" VAK_FILTRO_RESULTADOS "order by CODigo\n\n",
         {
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
         },
         {"COD_EVENTO", Tabela::Evento, "CODIGO"},
         "\nwhere COD_EVENTO=" VAK_EVENTO_ABERTO "\n" VAK_FILTRO_RESULTADOS,
         true,
         false,
         true,
         "/server/cad_resultado.php",
         {{"CODIGO", "CODIGO", I},
          {"COD_EVENTO", "COD_EVENTO", I},
          {"COD_VEICULO", "COD_VEICULO", I},
          {"COD_CATEGORIA", "COD_CATEGORIA", I},
          {"LADO_PISTA", "LADO_PISTA"},
          {"VEL_FINAL", "VEL_FINAL", Formato::Arredondado},
          {"STATUS", "STATUS"},
          {"BATERIA", "BATERIA"},
          {"DATA", "DATA", Formato::Data},
          {"HORA", "HORA", Formato::Hora},
          {"REACAO", "REACAO", N},
          {"TPISTA", "TPISTA", N},
          {"TFINAL", "TFINAL", N},
          {"TPES", "TPES", N},
          {"T50", "T50", N},
          {"TBONUS", "TBONUS", N},
          {"TPENALIZACAO", "TPENALIZACAO", N},
          {"TVEL_FINAL", "TVEL_FINAL", N},
          {"T100", "T100", N},
          {"RACE", "RACE", I},
          // A result holds no championship: it is scoped by its event.
          {"COD_CAMPEONATO", nullptr, I, Origem::Campeonato},
          {"alterar", "WEB", Formato::Texto, Origem::Alteracao}},
         "Iniciando cadastro de Resultado: ",
         "CODIGO",
         "Resultado cadastrado com sucesso.",
         "Resultado ja existe no sistema web.",
         nullptr,
         "Resultado ja cadastrado sistema web.",
         "Botao Resultados",
         "Nao foi todos Resultados"},
    };
    // The enumerator's number is the index, and the Tabela written at the head of each row is not
    // compared. The rows must therefore stand in the enumeration's order, Campeonato at 0 through
    // Resultado at 4, and a new enumerator needs its row at the same position.
    return tabelas[static_cast<int>(tabela)];
}

} // namespace vak
