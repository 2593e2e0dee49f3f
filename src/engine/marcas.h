#pragma once

#include "dados/registrolido.h"

#include <QString>
#include <functional>

class TDM;

namespace vak {

struct DesfechoDaMarca;

// The marks of the records the site confirmed, and what each store came to. A record's mark is
// stored behind while the next record is checked and uploaded (the store takes most of a
// record's time); the previous store is finished first, and what it came to decided: a stored
// "S" counted, a row that changed meanwhile said, a failed store thrown on (the next marks
// would fail as well: it ends the transfer).
class MarcasDoEnvio {
public:
    // `relataFalha` adds a diagnostic entry (nothing once a close was asked for); `confirmado`
    // hears of every record whose "S" was stored (its table, its key, whether it was marked
    // already). dm must outlive this.
    MarcasDoEnvio(TDM &dm, std::function<void(const QString &mensagem)> relataFalha,
                  std::function<void(Tabela tabela, int codigo, bool jaMarcado)> confirmado);

    // Stores the record's "S" behind. When the store cannot start, a diagnostic entry says so and
    // the row stays in edit (the next store stores it again).
    void marcaAtras(const RegistroLido &registro);
    // The same for a lone record, finished at once; a failed store is a diagnostic entry and the
    // record stays pending.
    void marca(const RegistroLido &registro);
    // Finishes the store running behind, if any, and decides from what it came to; a failed
    // store is thrown on, after its diagnostic entry.
    void conclui();
    // "existe" to an insert of a table that takes changes: the site holds some version of the
    // record, perhaps an older one. Stores "A" in its row while it holds what was read (the
    // running store finished first); true when it did, and the value then reads it. A row that
    // changed is a diagnostic entry; a failed store is thrown on.
    bool marcaAlteracao(RegistroLido &registro);

private:
    QString mudouNoBanco(const DesfechoDaMarca &desfecho) const;

    TDM &m_dm;
    std::function<void(const QString &)> m_relataFalha;
    std::function<void(Tabela, int, bool)> m_confirmado;
};

} // namespace vak
