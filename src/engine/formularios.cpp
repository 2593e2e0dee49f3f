#include "engine/formularios.h"

#include "db/codepage.h"

namespace vak {

Formularios::Formularios(Regional regional) : m_regional(std::move(regional)) {}

QList<QByteArray> Formularios::formulario(const RegistroLido &registro) const {
    QList<QByteArray> form = {"cadastra=sim", "MM_insert=form1",
                              "CONTROLEWEB=" + registro.controleWeb};
    const QList<Campo> &campos = tabelaWeb(registro.tabela).formulario;
    for (qsizetype i = 0; i < campos.size(); ++i) {
        if (const std::optional<QByteArray> v = valor(campos[i], registro.valores.at(i)))
            form << campos[i].nome + ('=' + *v);
    }
    return form;
}

QList<Registro> Formularios::referidos(const RegistroLido &registro) const {
    QList<Registro> registros;
    const QList<Campo> &campos = tabelaWeb(registro.tabela).formulario;
    for (qsizetype i = 0; i < campos.size(); ++i) {
        if (campos[i].referencia)
            registros << Registro{*campos[i].referencia, std::get<qint32>(registro.valores.at(i))};
    }
    return registros;
}

std::optional<QByteArray> Formularios::valor(const Campo &campo, const ValorLido &lido) const {
    switch (campo.origem) {
    case Origem::Linha:
    case Origem::Campeonato:
        return escrito(lido, campo.formato);
    case Origem::Alteracao:
        if (const auto *marca = std::get_if<QByteArray>(&lido);
            marca && MarcaWeb::alteracao(*marca))
            return QByteArray("sim");
        return std::nullopt;
    }
    return std::nullopt;
}

QByteArray Formularios::escrito(const ValorLido &lido, Formato formato) const {
    // Each value is held in the type its format writes (RegistroLido).
    switch (formato) {
    case Formato::Texto:
        return std::get<QByteArray>(lido);
    case Formato::Inteiro:
        return QByteArray::number(std::get<qint32>(lido));
    case Formato::Numero:
        return CodePage::unicodeToAnsi(m_regional.generalNumber(std::get<double>(lido)));
    case Formato::Arredondado:
        return CodePage::unicodeToAnsi(m_regional.wholeNumber(std::get<double>(lido)));
    case Formato::Data:
        return CodePage::unicodeToAnsi(m_regional.date(std::get<QDate>(lido)));
    case Formato::Hora:
        return CodePage::unicodeToAnsi(m_regional.time(std::get<QTime>(lido)));
    }
    return {};
}

} // namespace vak
