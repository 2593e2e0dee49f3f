#pragma once

#include "platform/dataset.h"
#include "platform/datasource.h"
#include "platform/dbconnection.h"

#include <QObject>

// The data module: the one way into the timing system's database. It owns the
// connection and the seven datasets, and keeps the categories and vehicles
// scoped to the current championship.
class TDM : public QObject {
    Q_OBJECT
public:
    explicit TDM(QObject *parent = nullptr);

    vak::DbConnection ZConnection;

    vak::Dataset qryCampeonato;
    vak::Dataset qryOrganizador;
    vak::Dataset qryEvento;
    vak::Dataset qryConfiguracao;
    vak::Dataset qryVeiculo;
    vak::Dataset qryCategoria;
    vak::Dataset qryResultado;

    // What the window's grids show of each dataset.
    vak::DataSource dsCampeonato{qryCampeonato};
    vak::DataSource dsOrganizador{qryOrganizador};
    vak::DataSource dsEvento{qryEvento};
    vak::DataSource dsConfiguracao{qryConfiguracao};
    vak::DataSource dsVeiculo{qryVeiculo};
    vak::DataSource dsCategoria{qryCategoria};
    vak::DataSource dsResultado{qryResultado};

    // The championship cascade: re-scopes categories and vehicles to the
    // championship of the current row (0 when there is none).
    void qryCampeonatoAfterScroll();
};

// The single data module, created by the program entry before the window.
extern TDM *DM;
