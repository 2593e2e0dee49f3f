#include "engine/formularios.h"

#include "dados/uDM.h"
#include "db/codepage.h"

namespace vak {

Formularios::Formularios(TDM &dm, Regional regional) : m_dm(dm), m_regional(std::move(regional)) {}

QByteArray Formularios::controleWeb() const {
    return m_dm.qryOrganizador.fieldByName("CONTROLEWEB").asText();
}

QList<QByteArray> Formularios::formulario(const TabelaWeb &tabela) const {
    QList<QByteArray> form = {"cadastra=sim", "MM_insert=form1", "CONTROLEWEB=" + controleWeb()};
    Dataset &linha = m_dm.dataset(tabela.tabela);
    for (const Campo &campo : tabela.formulario) {
        if (const std::optional<QByteArray> v = valor(campo, linha))
            form << campo.nome + ('=' + *v);
    }
    return form;
}

QList<Registro> Formularios::referidos(const TabelaWeb &tabela) const {
    QList<Registro> registros;
    Dataset &linha = m_dm.dataset(tabela.tabela);
    for (const Campo &campo : tabela.formulario) {
        if (campo.referencia)
            registros << Registro{*campo.referencia, coluna(campo, linha).asInteger()};
    }
    return registros;
}

Field &Formularios::coluna(const Campo &campo, Dataset &linha) const {
    if (campo.origem == Origem::Campeonato)
        return m_dm.qryCampeonato.fieldByName("CODIGO");
    return linha.fieldByName(campo.coluna);
}

std::optional<QByteArray> Formularios::valor(const Campo &campo, Dataset &linha) const {
    switch (campo.origem) {
    case Origem::Linha:
    case Origem::Campeonato:
        return escrito(coluna(campo, linha), campo.formato);
    case Origem::Alteracao:
        if (MarcaWeb::alteracao(linha.fieldByName(campo.coluna).asText()))
            return QByteArray("sim");
        return std::nullopt;
    }
    return std::nullopt;
}

QByteArray Formularios::escrito(const Field &coluna, Formato formato) const {
    switch (formato) {
    case Formato::Texto:
        return coluna.asText();
    case Formato::Inteiro:
        return QByteArray::number(coluna.asInteger());
    case Formato::Numero:
        return CodePage::unicodeToAnsi(m_regional.generalNumber(coluna.asFloat()));
    case Formato::Arredondado:
        return CodePage::unicodeToAnsi(m_regional.wholeNumber(coluna.asFloat()));
    case Formato::Data:
        return CodePage::unicodeToAnsi(m_regional.date(coluna.asDate()));
    case Formato::Hora:
        return CodePage::unicodeToAnsi(m_regional.time(coluna.asTime()));
    }
    return {};
}

} // namespace vak
