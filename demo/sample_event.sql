-- Sample event for the demo: loaded after sql/schema.sql into an empty database.
--
-- The open event is 7 (second stage of championship 3). Upload marks (WEB):
-- "S" the site has the row, "N" waiting, "A" a result changed after it was
-- sent; NULL or anything else counts as not sent (a result with a NULL mark
-- is never selected). Results whose SHARKTANK or LISTA is not "N"/"n" are
-- left out. Rows of championship 2 and of the closed event 6 are outside the
-- open event and are never sent.
--
-- What the tool sends on its first cycle: championship 3; categories 31, 33,
-- 34, 35 (32 and 36 are marked "S"); event 7; vehicles 11, 12, 14, 15, 17,
-- 19, 20 (13, 16, 18 are marked "S"); results 707 to 720 and 724 to 728
-- (719 and 720 as changes).

SET NAMES utf8mb4;

INSERT INTO organizador
  (CODIGO, ORGANIZADOR, FONE, SITE, EMAIL, CIDADE, ATIVO, WEB, CONTROLEWEB, OP_MONITOR)
VALUES
  (1, 'Associação Piracicabana de Arrancada', '(19) 3422-1187', 'www.arrancadapira.com.br',
   'contato@arrancadapira.com.br', 'Piracicaba', 'S', 'N', 'APA-2025-7f3a9c41', 1);

INSERT INTO CONFIGURACAO
  (CODIGO, IMPRESSORA_TICKET, LADO_PISTA, S_50M, S_100M, PRINT_TICKET_AUTO, AUTO_START, COD_EVENTO_ABERTO)
VALUES
  (1, 'N', 'E', '50', '100', 'N', 'S', 7);

INSERT INTO campeonato
  (CODIGO, CAMPEONATO, DETALHES, WEB, BONUS, TEMPO_MINIMO, JEEP, PATROCINADOR, LOGOTIPO, LARG_LANCADA, VEL_MAX_LANCADO)
VALUES
  (2, 'Copa Interior de Arrancada 2024', 'Temporada encerrada', 'S', 'N', 'N', 'N',
   'Auto Peças Brasão', NULL, 'N', NULL),
  (3, 'Copa Interior de Arrancada 2025', 'Etapas em Piracicaba, Limeira e São Carlos; 201 metros',
   'N', 'N', 'S', 'N', 'Auto Peças Brasão', 'logos/copa2025.png', 'N', 120);

INSERT INTO evento
  (CODIGO, EVENTO, `DATA`, `LOCAL`, COD_CAMPEONATO, WEB, LOGOTIPO_EVENTO, COMPRIMENTO_PISTA,
   APROVA_AUTO, DIAL_AUTO, PARCIAL01, PARCIAL02, PARCIAL03, QRCODE_TEMPOS, LINK_TEMPOS_SITE)
VALUES
  (6, '1ª Etapa - Copa Interior 2025', '2025-04-12', 'Autódromo de Piracicaba', 3, 'S',
   NULL, 201, 'N', 'N', 50, 100, NULL, NULL, NULL),
  (7, '2ª Etapa - Copa Interior 2025', '2025-05-17', 'Aeródromo de São Carlos', 3, 'N',
   NULL, 201, 'N', 'N', 50, 100, NULL, NULL, 'http://127.0.0.1/tempos?evento=7');

INSERT INTO categoria
  (CODIGO, SIGLA, CATEGORIA, DESCRICAO, COD_CAMPEONATO, WEB, TEMPO_MINIMO, RECORD_TEMPO,
   RECORD_PILOTO, DATA_RECORD, MIN_PISTA_TOTAL, TEMPO_MAX, TXT_PAINEL, SHARKTANK, TREE_MODE,
   MATA_MATA, LISTA, DIAL_AUTO)
VALUES
  (21, 'D2', 'Dianteira 2.0', 'Temporada 2024', 2, 'N', 9.5, 9.318, 'João Gonçalves',
   '2024-10-05', 'N', NULL, 'D2', 'N', 0, 'N', 'N', 'N'),
  (31, 'D2', 'Dianteira 2.0', 'Tração dianteira, aspirado até 2.0', 3, 'N', 9.5, 9.274,
   'João Gonçalves', '2025-04-12', 'N', NULL, 'D2', 'N', 0, 'N', 'N', 'N'),
  (32, 'DT', 'Dianteira Turbo', 'Tração dianteira com turbo', 3, 'S', 7.25, 7.412,
   'Antônio Brandão Peçanha', '2025-04-12', 'N', NULL, 'DT', 'N', 0, 'N', 'N', 'N'),
  (33, 'T6', 'Traseira 6 cilindros', 'Opala, Maverick 6cc e similares', 3, NULL, 10.0, NULL,
   NULL, NULL, 'N', 12.0, 'T6', 'N', 0, 'N', 'N', 'N'),
  (34, 'ORI', 'Original Aspirado', '', 3, 'N', NULL, NULL, NULL, NULL, 'N', NULL, 'ORI',
   'N', 0, 'N', 'N', 'N'),
  (35, 'PRO', 'Pró Modificado', 'Livre: motor, câmbio & suspensão', 3, 'N', 6.0, 6.287,
   'Luís Otávio Conrado', '2025-04-12', 'N', NULL, 'PRO', 'N', 1, 'N', 'N', 'N'),
  (36, 'M600', 'Motos até 600cc', 'Motocicletas até 600 cilindradas', 3, 'S', 7.0, 7.144,
   'Inês Falcão', '2025-04-12', 'N', NULL, 'M600', 'N', 0, 'N', 'N', 'N');

INSERT INTO veiculo
  (CODIGO, PLACA, VEICULO, PILOTO, CIDADE, DETALHES_VEICULO, EQUIPE, EMAIL, CELULAR,
   COD_CAMPEONATO, WEB, CPF, CNH, FOTO, TMP_DIAL, NOSHARK, APELIDO, RG, TMP_DIAL_AUTO, DT_HR_CAD)
VALUES
  (9, 'BRA2E19', 'VW Gol GTS 1.8', 'Cláudio Gusmão', 'Limeira', '', 'Garagem 019',
   'claudio.gusmao@example.com', '(19) 99120-4410', 2, 'N', '111.444.777-35', '04512398761',
   NULL, NULL, 'N', 'Gusmão', '22.345.678-9', NULL, '2024-03-02 09:12:00'),
  (11, 'ABC1D23', 'VW Gol GTI 2.0', 'João Gonçalves', 'Piracicaba',
   'Aspirado 2.0 8v, câmbio curto', 'Oficina do Zé', 'joao.goncalves@example.com',
   '(19) 99876-5432', 3, 'N', '529.982.247-25', '01234567890', NULL, 9.4, 'N', 'Joãozinho',
   '12.345.678-1', NULL, '2025-03-20 19:40:00'),
  (12, 'GHT4821', 'Chevrolet Opala 4.1', 'Maria da Conceição Araújo', 'Ribeirão Preto',
   '6 cilindros, carburador duplo', 'Tração Total Racing', 'conceicao.araujo@example.com',
   '(16) 98123-0077', 3, 'N', '390.533.447-05', '02345678901', NULL, 10.6, 'N', 'Ção',
   '23.456.789-2', NULL, '2025-03-21 10:05:00'),
  (13, 'MAV0V82', 'Ford Maverick V8', 'Sebastião Magalhães', 'São Carlos',
   '302 V8, nitro 100 hp', 'Magalhães & Filhos', 'sebastiao@example.com', '(16) 99711-2020',
   3, 'S', '861.724.590-30', '03456789012', NULL, 6.6, 'N', 'Tião', '34.567.890-3', NULL,
   '2025-03-22 08:30:00'),
  (14, 'CIV5S10', 'Honda Civic Si', 'Lúcia Assunção', 'Campinas', 'Original de fábrica', '',
   'lucia.assuncao@example.com', '(19) 98800-1234', 3, 'N', '153.509.460-56', '04567890123',
   NULL, NULL, 'N', 'Lu', '45.678.901-4', NULL, '2025-03-25 21:15:00'),
  (15, 'UNO1T94', 'Fiat Uno Turbo 1.4', 'Antônio Brandão Peçanha', 'São José dos Campos',
   'Turbo 1.4 & intercooler; pneus 205/50 R15; pressão 1,8 bar', 'Peçanha Motorsport',
   'antonio.pecanha@example.com', '(12) 99654-3210', 3, NULL, '048.219.870-11', '05678901234',
   NULL, 7.6, 'N', 'Toninho', '56.789.012-5', NULL, '2025-04-01 14:00:00'),
  (16, 'MOT6C00', 'Honda CBR 600RR', 'Inês Falcão', 'Florianópolis', 'Escape esportivo, quickshifter',
   'Falcão Moto Clube', 'ines.falcao@example.com', '(48) 99102-5566', 3, 'S', '274.861.390-04',
   '06789012345', NULL, 7.3, 'N', 'Falcão', '67.890.123-6', NULL, '2025-04-02 16:45:00'),
  (17, 'FUS4A20', 'VW Fusca 2.0 Turbo', 'José Simões', 'Jundiaí', 'Motor AP 2.0 turbo = 320 cv',
   'Equipe “Foguete”', 'jose.simoes@example.com', '(11) 97345-8899', 3, 'N', '715.309.118-77',
   '07890123456', NULL, 7.9, 'N', 'Zé Foguete', '78.901.234-7', NULL, '2025-04-03 11:20:00'),
  (18, 'CHV1E77', 'Chevrolet Chevette 1.6', 'Márcia Guimarães', 'Bauru', '', 'Garagem 019',
   'marcia.guimaraes@example.com', '(14) 99234-1100', 3, 'S', '602.118.934-80', '08901234567',
   NULL, NULL, 'N', NULL, '89.012.345-8', NULL, '2025-04-05 09:00:00'),
  (19, 'EVO9X01', 'Mitsubishi Lancer Evo IX', 'Luís Otávio Conrado', 'Maringá',
   'Tração integral, 4G63 forjado', 'Conrado Racing', 'luis.conrado@example.com',
   '(44) 99987-6543', 3, 'N', '337.905.212-63', '09012345678', NULL, 6.4, 'N', 'Tavinho',
   '90.123.456-9', NULL, '2025-04-06 17:30:00'),
  (20, 'XRT3M88', 'Ford Escort XR3 2.0', 'Raimundo Nonato Brás', 'Goiânia', 'Aspirado, 16v',
   'Oficina do Zé', 'raimundo.bras@example.com', '(62) 98456-7788', 3, 'N', '884.120.667-91',
   '10123456789', NULL, 9.8, 'N', 'Mundinho', '01.234.567-0', NULL, '2025-04-08 08:10:00');

-- Results: five of the closed event 6, then the runs of the open event 7.
INSERT INTO RESULTADOS
  (CODIGO, COD_EVENTO, COD_VEICULO, COD_CATEGORIA, LADO_PISTA, `STATUS`, BATERIA, `DATA`, HORA, REACAO, TPISTA, TFINAL, TPES, WEB, TBONUS, TPENALIZACAO, TVEL_FINAL, T100, T50, VEL_INICIAL, VEL_FINAL, VEL_PARC1, VEL_PARC2, SMS_ENVIADO, WHATS_ENVIADO, DIAL, SHARKTANK, LISTA, DT_HR_ATUAL, TMP_ALVO, NA_MOSCA, RACE)
VALUES
  (601, 6, 11, 31, 'ESQUERDA', 'OK', '1', '2025-04-12', '13:05:00', 0.066, 9.991, 9.925, NULL, 'S', 0.0, 0.0, NULL, 5.806, 3.692, NULL, 155.9, 110.7, 137.2, 'N', 'N', NULL, 'N', 'N', '2025-04-12 13:05:00', NULL, NULL, 1),
  (602, 6, 13, 35, 'DIREITA', 'OK', '1', '2025-04-12', '13:09:06', 0.043, 6.566, 6.523, NULL, 'S', 0.0, 0.0, NULL, 3.816, 2.427, NULL, 200.3, 142.2, 176.3, 'N', 'N', NULL, 'N', 'N', '2025-04-12 13:09:06', NULL, NULL, 1),
  (603, 6, 16, 36, 'ESQUERDA', 'OK', '1', '2025-04-12', '13:14:03', 0.076, 7.302, 7.226, NULL, 'S', 0.0, 0.0, NULL, 4.227, 2.688, NULL, 195.3, 138.7, 171.9, 'N', 'N', NULL, 'N', 'N', '2025-04-12 13:14:03', NULL, NULL, 1),
  (604, 6, 19, 35, 'DIREITA', 'OK', '2', '2025-04-12', '13:40:49', 0.058, 6.725, 6.667, NULL, 'S', 0.0, 0.0, NULL, 3.9, 2.48, NULL, 197.4, 140.2, 173.7, 'N', 'N', NULL, 'N', 'N', '2025-04-12 13:40:49', NULL, NULL, 2),
  -- closed event: outside the open event, never sent
  (605, 6, 14, 34, 'ESQUERDA', 'OK', '2', '2025-04-12', '13:47:40', 0.071, 11.079, 11.008, NULL, 'N', 0.0, 0.0, NULL, 6.44, 4.095, NULL, 157.6, 111.9, 138.7, 'N', 'N', NULL, 'N', 'N', '2025-04-12 13:47:40', NULL, NULL, 2),
  (701, 7, 11, 31, 'ESQUERDA', 'OK', '1', '2025-05-17', '13:02:07', 0.05, 9.767, 9.717, NULL, 'S', 0.0, 0.0, NULL, 5.684, 3.615, NULL, 158.9, 112.8, 139.8, 'N', 'N', NULL, 'N', 'N', '2025-05-17 13:02:07', NULL, NULL, 1),
  (702, 7, 12, 33, 'DIREITA', 'OK', '1', '2025-05-17', '13:04:50', 0.029, 10.575, 10.546, NULL, 'S', 0.0, 0.0, NULL, 6.169, 3.923, NULL, 150.7, 107.0, 132.6, 'N', 'N', NULL, 'N', 'N', '2025-05-17 13:04:50', NULL, NULL, 1),
  (703, 7, 13, 35, 'ESQUERDA', 'OK', '1', '2025-05-17', '13:06:48', 0.092, 6.474, 6.382, NULL, 'S', 0.0, 0.0, NULL, 3.733, 2.374, NULL, 201.4, 143.0, 177.2, 'N', 'N', NULL, 'N', 'N', '2025-05-17 13:06:48', NULL, NULL, 1),
  (704, 7, 14, 34, 'DIREITA', 'OK', '1', '2025-05-17', '13:08:20', 0.079, 11.185, 11.106, NULL, 'S', 0.0, 0.0, NULL, 6.497, 4.131, NULL, 156.7, 111.3, 137.9, 'N', 'N', NULL, 'N', 'N', '2025-05-17 13:08:20', NULL, NULL, 1),
  (705, 7, 15, 32, 'ESQUERDA', 'OK', '1', '2025-05-17', '13:10:04', 0.056, 8.083, 8.027, NULL, 'S', 0.0, 0.0, NULL, 4.696, 2.986, NULL, 183.4, 130.2, 161.4, 'N', 'N', NULL, 'N', 'N', '2025-05-17 13:10:04', NULL, NULL, 1),
  (706, 7, 16, 36, 'DIREITA', 'OK', '1', '2025-05-17', '13:12:48', 0.059, 7.713, 7.654, NULL, 'S', 0.0, 0.0, NULL, 4.478, 2.847, NULL, 187.6, 133.2, 165.1, 'N', 'N', NULL, 'N', 'N', '2025-05-17 13:12:48', NULL, NULL, 1),
  -- waiting to be sent
  (707, 7, 17, 32, 'ESQUERDA', 'OK', '1', '2025-05-17', '13:14:33', 0.063, 7.894, 7.831, NULL, 'N', 0.0, 0.0, NULL, 4.581, 2.913, NULL, 182.7, 129.7, 160.8, 'N', 'N', NULL, 'N', 'N', '2025-05-17 13:14:33', NULL, NULL, 1),
  (708, 7, 18, 34, 'DIREITA', 'OK', '1', '2025-05-17', '13:16:23', 0.025, 11.485, 11.46, NULL, 'N', 0.0, 0.0, NULL, 6.704, 4.263, NULL, 153.0, 108.6, 134.6, 'N', 'N', NULL, 'N', 'N', '2025-05-17 13:16:23', NULL, NULL, 1),
  (709, 7, 19, 35, 'ESQUERDA', 'OK', '1', '2025-05-17', '13:18:36', 0.024, 6.369, 6.345, NULL, 'N', 0.0, 0.0, NULL, 3.712, 2.36, NULL, 206.3, 146.5, 181.5, 'N', 'N', NULL, 'N', 'N', '2025-05-17 13:18:36', NULL, NULL, 1),
  (710, 7, 20, 31, 'DIREITA', 'OK', '1', '2025-05-17', '13:20:39', 0.024, 10.054, 10.03, NULL, 'N', 0.0, 0.0, NULL, 5.868, 3.731, NULL, 156.0, 110.8, 137.3, 'N', 'N', NULL, 'N', 'N', '2025-05-17 13:20:39', NULL, NULL, 1),
  (711, 7, 11, 31, 'ESQUERDA', 'OK', '2', '2025-05-17', '13:31:58', 0.061, 9.973, 9.912, NULL, 'N', 0.0, 0.0, NULL, 5.799, 3.687, NULL, 156.5, 111.1, 137.7, 'N', 'N', NULL, 'N', 'N', '2025-05-17 13:31:58', NULL, NULL, 2),
  (712, 7, 12, 33, 'DIREITA', 'OK', '2', '2025-05-17', '13:33:32', 0.04, 10.424, 10.384, NULL, 'N', 0.0, 0.0, NULL, 6.075, 3.863, NULL, 154.9, 110.0, 136.3, 'N', 'N', NULL, 'N', 'N', '2025-05-17 13:33:32', NULL, NULL, 2),
  (713, 7, 13, 35, 'ESQUERDA', 'OK', '2', '2025-05-17', '13:35:13', 0.046, 6.885, 6.839, NULL, 'N', 0.0, 0.0, NULL, 4.001, 2.544, NULL, 194.9, 138.4, 171.5, 'N', 'N', NULL, 'N', 'N', '2025-05-17 13:35:13', NULL, NULL, 2),
  -- red light: negative reaction time
  (714, 7, 14, 34, 'DIREITA', 'QUEIMOU', '2', '2025-05-17', '13:37:48', -0.021, 10.937, 10.958, NULL, 'N', 0.0, 0.0, NULL, 6.41, 4.076, NULL, 154.8, 109.9, 136.2, 'N', 'N', NULL, 'N', 'N', '2025-05-17 13:37:48', NULL, NULL, 2),
  (715, 7, 15, 32, 'ESQUERDA', 'OK', '2', '2025-05-17', '13:39:59', 0.054, 7.705, 7.651, NULL, 'N', 0.0, 0.0, NULL, 4.476, 2.846, NULL, 184.3, 130.9, 162.2, 'N', 'N', NULL, 'N', 'N', '2025-05-17 13:39:59', NULL, NULL, 2),
  -- half a second of penalty
  (716, 7, 16, 36, 'DIREITA', 'OK', '2', '2025-05-17', '13:41:16', 0.026, 7.311, 7.285, NULL, 'N', 0.0, 0.5, NULL, 4.262, 2.71, NULL, 192.7, 136.8, 169.6, 'N', 'N', NULL, 'N', 'N', '2025-05-17 13:41:16', NULL, NULL, 2),
  (717, 7, 17, 32, 'ESQUERDA', 'OK', '2', '2025-05-17', '13:43:23', 0.093, 8.275, 8.182, NULL, 'N', 0.0, 0.0, NULL, 4.786, 3.044, NULL, 180.9, 128.4, 159.2, 'N', 'N', NULL, 'N', 'N', '2025-05-17 13:43:23', NULL, NULL, 2),
  (718, 7, 18, 34, 'DIREITA', 'OK', '2', '2025-05-17', '13:45:50', 0.091, 11.057, 10.966, NULL, 'N', 0.0, 0.0, NULL, 6.415, 4.079, NULL, 156.1, 110.8, 137.4, 'N', 'N', NULL, 'N', 'N', '2025-05-17 13:45:50', NULL, NULL, 2),
  -- "A": corrected after it was sent; goes again with alterar=sim
  (719, 7, 19, 35, 'ESQUERDA', 'OK', '2', '2025-05-17', '13:47:20', 0.089, 6.5, 6.411, NULL, 'A', 0.0, 0.0, NULL, 3.75, 2.385, NULL, 201.4, 143.0, 177.2, 'N', 'N', NULL, 'N', 'N', '2025-05-17 13:47:20', NULL, NULL, 2),
  (720, 7, 20, 31, 'DIREITA', 'OK', '2', '2025-05-17', '13:49:14', 0.078, 10.317, 10.239, NULL, 'A', 0.0, 0.0, NULL, 5.99, 3.809, NULL, 154.9, 110.0, 136.3, 'N', 'N', NULL, 'N', 'N', '2025-05-17 13:49:14', NULL, NULL, 2),
  -- NULL mark: never selected, never sent
  (721, 7, 11, 31, 'ESQUERDA', 'OK', '3', '2025-05-17', '14:01:22', 0.075, 9.288, 9.213, NULL, NULL, 0.0, 0.0, NULL, 5.39, 3.427, NULL, 167.0, 118.6, 147.0, 'N', 'N', NULL, 'N', 'N', '2025-05-17 14:01:22', NULL, NULL, 3),
  -- shark tank run: filtered out
  (722, 7, 12, 33, 'DIREITA', 'OK', '3', '2025-05-17', '14:03:59', 0.051, 10.42, 10.369, NULL, 'N', 0.0, 0.0, NULL, 6.066, 3.857, NULL, 151.0, 107.2, 132.9, 'N', 'N', NULL, 'S', 'N', '2025-05-17 14:03:59', NULL, NULL, 3),
  -- listed run: filtered out
  (723, 7, 13, 35, 'ESQUERDA', 'OK', '3', '2025-05-17', '14:05:39', 0.073, 6.463, 6.39, NULL, 'N', 0.0, 0.0, NULL, 3.738, 2.377, NULL, 203.5, 144.5, 179.1, 'N', 'N', NULL, 'N', 'S', '2025-05-17 14:05:39', NULL, NULL, 3),
  -- lower-case "n" passes the filter too
  (724, 7, 14, 34, 'DIREITA', 'OK', '3', '2025-05-17', '14:07:55', 0.039, 11.298, 11.259, NULL, 'N', 0.0, 0.0, NULL, 6.587, 4.188, NULL, 157.7, 112.0, 138.8, 'N', 'N', NULL, 'n', 'n', '2025-05-17 14:07:55', NULL, NULL, 3),
  (725, 7, 15, 32, 'ESQUERDA', 'OK', '3', '2025-05-17', '14:09:47', 0.025, 8.431, 8.406, NULL, 'N', 0.0, 0.0, NULL, 4.918, 3.127, NULL, 178.7, 126.9, 157.3, 'N', 'N', NULL, 'N', 'N', '2025-05-17 14:09:47', NULL, NULL, 3),
  (726, 7, 16, 36, 'DIREITA', 'OK', '3', '2025-05-17', '14:11:06', 0.066, 7.355, 7.289, NULL, 'N', 0.0, 0.0, NULL, 4.264, 2.712, NULL, 192.8, 136.9, 169.7, 'N', 'N', NULL, 'N', 'N', '2025-05-17 14:11:06', NULL, NULL, 3),
  (727, 7, 19, 35, 'ESQUERDA', 'OK', '3', '2025-05-17', '14:13:52', 0.041, 6.451, 6.41, NULL, 'N', 0.0, 0.0, NULL, 3.75, 2.385, NULL, 205.2, 145.7, 180.6, 'N', 'N', NULL, 'N', 'N', '2025-05-17 14:13:52', NULL, NULL, 3),
  (728, 7, 20, 31, 'DIREITA', 'OK', '3', '2025-05-17', '14:15:21', 0.06, 9.269, 9.209, NULL, 'N', 0.0, 0.0, NULL, 5.387, 3.426, NULL, 167.5, 118.9, 147.4, 'N', 'N', NULL, 'N', 'N', '2025-05-17 14:15:21', NULL, NULL, 3);
