<?php
// The event's site as the tool meets it: each upload keeps its record by table and CODIGO, in a
// SQLite file the server names (VAK_SITE_STORE). Every request opens the store on its own, and
// nothing is shared between PHP's processes but that file.
//
// As a site written the plain way does, it looks the code up and then inserts, with no
// transaction and no unique key between the two: two uploads of one code at once both find
// nothing and both insert. Such a record, kept twice, is what the bench counts as a duplicate.

const LIMITE_DO_CORPO = 65536; // bytes of a form kept; the tool's largest is under 1 KiB

function abre_registros(string $arquivo): SQLite3
{
    $banco = new SQLite3($arquivo);
    $banco->busyTimeout(10000);
    // No flush to the disk at each commit: the figures are the link's, not this machine's disk.
    $banco->exec('PRAGMA synchronous = NORMAL');
    return $banco;
}

// Makes the store's tables; run once, before the servers start.
function cria_registros(string $arquivo): void
{
    $banco = abre_registros($arquivo);
    $banco->exec('PRAGMA journal_mode = WAL');
    $banco->exec('CREATE TABLE registros (tabela TEXT NOT NULL, codigo INTEGER NOT NULL, '
        . 'corpo TEXT NOT NULL)');
    $banco->exec('CREATE INDEX registros_por_codigo ON registros (tabela, codigo)');
    $banco->exec('CREATE TABLE repetidos (tabela TEXT NOT NULL, codigo INTEGER NOT NULL)');
    $banco->close();
}

// Takes one upload of `tabela` and answers its word: "ok" when kept, "existe" when the record is
// held already and the form is no change.
function recebe(string $tabela): void
{
    $codigo = filter_var($_POST['CODIGO'] ?? '', FILTER_VALIDATE_INT);
    if ($codigo === false) {
        echo "CODIGO invalido\n";
        return;
    }
    // A change replaces the copy: a result sent again ("alterar=sim"), a vehicle marked "A".
    $alteracao = ($_POST['alterar'] ?? '') === 'sim' || ($_POST['WEB'] ?? '') === 'A';
    $corpo = substr((string) file_get_contents('php://input'), 0, LIMITE_DO_CORPO);

    $banco = abre_registros($_SERVER['VAK_SITE_STORE']);
    $busca = $banco->prepare('SELECT rowid FROM registros WHERE tabela = :t AND codigo = :c');
    $busca->bindValue(':t', $tabela);
    $busca->bindValue(':c', $codigo, SQLITE3_INTEGER);
    $achado = $busca->execute()->fetchArray(SQLITE3_NUM);

    if ($achado !== false && !$alteracao) {
        $nota = $banco->prepare('INSERT INTO repetidos (tabela, codigo) VALUES (:t, :c)');
        $nota->bindValue(':t', $tabela);
        $nota->bindValue(':c', $codigo, SQLITE3_INTEGER);
        $nota->execute();
        echo "existe\n";
        return;
    }
    if ($achado !== false) {
        $troca = $banco->prepare('UPDATE registros SET corpo = :b WHERE rowid = :r');
        $troca->bindValue(':b', $corpo);
        $troca->bindValue(':r', $achado[0], SQLITE3_INTEGER);
        $troca->execute();
    } else {
        $insere = $banco->prepare(
            'INSERT INTO registros (tabela, codigo, corpo) VALUES (:t, :c, :b)');
        $insere->bindValue(':t', $tabela);
        $insere->bindValue(':c', $codigo, SQLITE3_INTEGER);
        $insere->bindValue(':b', $corpo);
        $insere->execute();
    }
    echo "ok\n";
}
