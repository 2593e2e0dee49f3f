<?php
require __DIR__ . '/../../lib/registros.php';
recebe('resultado');
