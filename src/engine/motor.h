#pragma once

#include <QThread>
#include <memory>

class TDM;

namespace vak {

class Transferencia;

// The data module of the program's run, for its entry, which holds it for the whole run and
// hands it to the window: created on the calling thread with its stored settings, nothing
// connected. It is the one instance the program's `DM` names while it lives.
class ModuloDeDados {
public:
    ModuloDeDados();
    ~ModuloDeDados();
    ModuloDeDados(const ModuloDeDados &) = delete;
    ModuloDeDados &operator=(const ModuloDeDados &) = delete;

    TDM &dm() { return *m_dm; }

private:
    std::unique_ptr<TDM> m_dm;
};

// Creates the transfer engine over `dm` and moves both to `linha`, which the caller then starts:
// they live there while it runs, and the engine takes requests from any thread. When `linha`
// ends, the engine is deleted there and the data module goes back to the calling thread.
Transferencia *iniciaMotor(TDM &dm, QThread &linha);

} // namespace vak
