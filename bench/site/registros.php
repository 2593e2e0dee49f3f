<?php
// The bench's look at a site's store, from the command line:
//   php registros.php cria FILE    makes the store's tables
//   php registros.php conta FILE   prints "<records> <duplicates> <repeats> <results>"
// records: codes kept, of every table; duplicates: copies beyond one of a code; repeats: uploads
// answered "existe"; results: result codes kept.
require __DIR__ . '/lib/registros.php';

[, $acao, $arquivo] = $argv + [null, null, null];
if ($acao === 'cria' && $arquivo !== null) {
    cria_registros($arquivo);
} elseif ($acao === 'conta' && $arquivo !== null) {
    $banco = abre_registros($arquivo);
    $um = fn(string $sql) => (int) $banco->querySingle($sql);
    printf("%d %d %d %d\n",
        $um('SELECT COUNT(*) FROM (SELECT DISTINCT tabela, codigo FROM registros)'),
        $um('SELECT COUNT(*) - COUNT(DISTINCT tabela || \' \' || codigo) FROM registros'),
        $um('SELECT COUNT(*) FROM repetidos'),
        $um("SELECT COUNT(DISTINCT codigo) FROM registros WHERE tabela = 'resultado'"));
} else {
    fwrite(STDERR, "usage: php registros.php cria|conta FILE\n");
    exit(2);
}
