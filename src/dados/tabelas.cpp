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
#define VAK_CAMPEONATO_ABERTO                                                                      \
    "(SELECT COD_CAMPEONATO FROM evento WHERE CODIGO = " VAK_EVENTO_ABERTO ")"
// A pending record as MarcaWeb::pendente() reads it, NULL and "s" included, for the server.
#define VAK_PENDENTE " AND NOT (WEB <=> BINARY '" VAK_ENVIADO "')\n"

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

const TabelaWeb &tabelaWeb(Tabela tabela) {
    static const TabelaWeb tabelas[] = {
        {.tabela = Tabela::Campeonato,
         .nomeDataset = "qryCampeonato",
         .nome = "campeonato",
         .chave = "CODIGO",
         .consulta = "select * from campeonato\n"
                     "where codigo=:codigo\n"
                     "order by campeonato",
         .campos =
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
         .escopo = {.parametro = "codigo", .origem = Tabela::Evento, .coluna = "COD_CAMPEONATO"},
         .escopoNaVigia = " WHERE CODIGO = " VAK_CAMPEONATO_ABERTO VAK_PENDENTE,
         .todasAsLinhas = false,
         .mesmoJaEnviado = false,
         .reescopaAoEnviar = false,
         .caminho = "/server/cad_campeonato.php",
         .formulario = {{"CODIGO", "CODIGO", I},
                        {"CAMPEONATO", "CAMPEONATO"},
                        {"DETALHES", "DETALHES"},
                        {"BONUS", "BONUS"},
                        {"TEMPO_MINIMO", "TEMPO_MINIMO"}, // a text column in this table
                        {"JEEP", "JEEP"},
                        {"PATROCINADOR", "PATROCINADOR"}},
         .inicio = "Iniciando cadastro de Campeonato.",
         .colunaInicio = nullptr,
         .sucesso = "Campeonato cadastrado com sucesso.",
         .existe = "Campeonato ja existe no sistema web.",
         .colunaExiste = nullptr,
         .jaEnviado = "Campeonato ja cadastrado sistema web.",
         .etapa = "Botao Campeonato",
         .incompleta = "Nao foi todos Campeonato",
         .registro = "Campeonato",
         .colunaNome = "CAMPEONATO"},
        {.tabela = Tabela::Categoria,
         .nomeDataset = "qryCategoria",
         .nome = "categoria",
         .chave = "CODIGO",
         .consulta = "select * from categoria\n"
                     "where COD_CAMPEONATO=:cod_campeonato\n"
                     "order by sigla",
         .campos =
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
         .escopo = {.parametro = "cod_campeonato",
                    .origem = Tabela::Campeonato,
                    .coluna = "CODIGO"},
         .escopoNaVigia = " WHERE COD_CAMPEONATO = " VAK_CAMPEONATO_ABERTO VAK_PENDENTE,
         .todasAsLinhas = true,
         .mesmoJaEnviado = false,
         .reescopaAoEnviar = false,
         .caminho = "/server/cad_categorias.php",
         .formulario = {{"CODIGO", "CODIGO", I},
                        {"CATEGORIA", "CATEGORIA"},
                        {"SIGLA", "SIGLA"},
                        {"DESCRICAO", "DESCRICAO"},
                        {"CODIGO_CAMP", "COD_CAMPEONATO", I, Origem::Linha, Tabela::Campeonato},
                        {"TEMPO_MINIMO", "TEMPO_MINIMO", N},
                        {"COD_CAMPEONATO", "COD_CAMPEONATO", I, Origem::Campeonato,
                         Tabela::Campeonato}},
         .inicio = "Iniciando cadastro de Categoria: ",
         .colunaInicio = "CATEGORIA",
         .sucesso = "Categoria cadastrado com sucesso.",
         .existe = "Categoria ja existe no sistema web.",
         .colunaExiste = nullptr,
         .jaEnviado = "Categoria ja cadastrado sistema web.",
         .etapa = "Botao Categoria",
         .incompleta = "Nao foi todas Categorias",
         .registro = "Categoria",
         .colunaNome = "CATEGORIA"},
        {.tabela = Tabela::Evento,
         .nomeDataset = "qryEvento",
         .nome = "evento",
         .chave = "CODIGO",
         .consulta = "select * from evento\n"
                     "where codigo=:codigo",
         .campos =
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
         .escopo = {.parametro = "codigo", .origem = std::nullopt, .coluna = "COD_EVENTO_ABERTO"},
         .escopoNaVigia = nullptr,
         .todasAsLinhas = false,
         .mesmoJaEnviado = true,
         .reescopaAoEnviar = false,
         .caminho = "/server/cad_evento.php",
         .formulario = {{"CODIGO", "CODIGO", I},
                        {"EVENTO", "EVENTO"},
                        {"DATA", "DATA", Formato::Data},
                        {"LOCAL", "LOCAL"},
                        {"COD_CAMPEONATO", "COD_CAMPEONATO", I, Origem::Linha, Tabela::Campeonato}},
         .inicio = "Iniciando cadastro do Evento.",
         .colunaInicio = nullptr,
         .sucesso = "Evento cadastrado com sucesso.",
         .existe = "Evento ja existe no sistema web.",
         .colunaExiste = nullptr,
         .jaEnviado = "",
         .etapa = "Botao Evento",
         .incompleta = "Nao foi todos Eventos",
         .registro = "Evento",
         .colunaNome = "EVENTO"},
        {.tabela = Tabela::Veiculo,
         .nomeDataset = "qryVeiculo",
         .nome = "veiculo",
         .chave = "CODIGO",
         .consulta = "select * from veiculo\n"
                     "where cod_campeonato=:cod_camp\n"
                     "order by piloto\n",
         .campos =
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
         .escopo = {.parametro = "cod_camp", .origem = Tabela::Campeonato, .coluna = "CODIGO"},
         .escopoNaVigia = " WHERE COD_CAMPEONATO = " VAK_CAMPEONATO_ABERTO VAK_PENDENTE,
         .todasAsLinhas = true,
         .mesmoJaEnviado = false,
         .reescopaAoEnviar = false,
         .caminho = "/server/cad_veiculo.php",
         .formulario = {{"CODIGO", "CODIGO", I},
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
                        {"COD_CAMPEONATO", "COD_CAMPEONATO", I, Origem::Campeonato,
                         Tabela::Campeonato}},
         .inicio = "Iniciando cadastro de Veiculo: ",
         .colunaInicio = "PILOTO",
         .sucesso = "Veiculo cadastrado com sucesso.",
         .existe = "Veiculo ja existe no sistema web. ",
         .colunaExiste = "PLACA",
         .jaEnviado = "Veiculo ja cadastrado sistema web.",
         .etapa = "Botao Veiculos",
         .incompleta = "Nao foi todos Veiculos",
         .registro = "Veiculo",
         .colunaNome = "PILOTO"},
        {.tabela = Tabela::Resultado,
         .nomeDataset = "qryResultado",
         .nome = "RESULTADOS",
         .chave = "CODIGO",
         .consulta = "select * from RESULTADOS\n"
                     "where COD_EVENTO=:COD_EVENTO\n" VAK_FILTRO_RESULTADOS "order by CODigo\n\n",
         .campos =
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
         .escopo = {.parametro = "COD_EVENTO", .origem = Tabela::Evento, .coluna = "CODIGO"},
         .escopoNaVigia = "\nwhere COD_EVENTO=" VAK_EVENTO_ABERTO "\n" VAK_FILTRO_RESULTADOS,
         .todasAsLinhas = true,
         .mesmoJaEnviado = false,
         .reescopaAoEnviar = true,
         .caminho = "/server/cad_resultado.php",
         .formulario = {{"CODIGO", "CODIGO", I},
                        {"COD_EVENTO", "COD_EVENTO", I, Origem::Linha, Tabela::Evento},
                        {"COD_VEICULO", "COD_VEICULO", I, Origem::Linha, Tabela::Veiculo},
                        {"COD_CATEGORIA", "COD_CATEGORIA", I, Origem::Linha, Tabela::Categoria},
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
                        {"COD_CAMPEONATO", nullptr, I, Origem::Campeonato, Tabela::Campeonato},
                        {"alterar", "WEB", Formato::Texto, Origem::Alteracao}},
         .inicio = "Iniciando cadastro de Resultado: ",
         .colunaInicio = "CODIGO",
         .sucesso = "Resultado cadastrado com sucesso.",
         .existe = "Resultado ja existe no sistema web.",
         .colunaExiste = nullptr,
         .jaEnviado = "Resultado ja cadastrado sistema web.",
         .etapa = "Botao Resultados",
         .incompleta = "Nao foi todos Resultados",
         .registro = "Resultado",
         .colunaNome = nullptr},
    };
    return tabelas[static_cast<int>(tabela)];
}

} // namespace vak
