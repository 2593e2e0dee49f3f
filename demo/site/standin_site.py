#!/usr/bin/env python3
"""Stand-in for the event's web site, for the demo.

Takes the same form posts as the real site: the reachability check and the
five uploads (championship, categories, event, vehicles, results). It decodes
each form (Windows-1252), keeps the record by table and code, answers "ok"
for a new record and "existe" for one it holds already (a result sent with
"alterar=sim" replaces its earlier version), and shows what it holds on a
page at "/". Standard library only.

    standin_site.py --port 8080 --controle VALUE [--state FILE] [--page FILE]
    standin_site.py --summary FILE      print what a state file holds
"""

import argparse
import html
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl

# Upload path -> (table key, title on the page)
UPLOADS = {
    "/server/cad_campeonato.php": "campeonato",
    "/server/cad_categorias.php": "categorias",
    "/server/cad_evento.php": "evento",
    "/server/cad_veiculo.php": "veiculo",
    "/server/cad_resultado.php": "resultado",
}
TABLES = ["campeonato", "evento", "categorias", "veiculo", "resultado"]
MAX_BODY = 1 << 20


class Store:
    """Records by table and CODIGO, in memory and optionally in a JSON file."""

    def __init__(self, state_path=None, page_path=None):
        self.lock = threading.Lock()
        self.state_path = state_path
        self.page_path = page_path
        self.seq = 0
        self.tables = {t: {} for t in TABLES}
        if state_path and os.path.exists(state_path):
            with open(state_path, encoding="utf-8") as f:
                saved = json.load(f)
            self.seq = saved.get("seq", 0)
            for t in TABLES:
                self.tables[t] = saved.get("tables", {}).get(t, {})
        self._changed()

    def put(self, table, fields):
        """Stores one upload; returns the reply word."""
        code = fields.get("CODIGO", "")
        replace = table == "resultado" and fields.get("alterar") == "sim"
        with self.lock:
            held = self.tables[table]
            if code in held and not replace:
                return "existe"
            self.seq += 1
            record = {k: v for k, v in fields.items()
                      if k not in ("cadastra", "MM_insert", "CONTROLEWEB")}
            record["_seq"] = self.seq
            record["_received"] = time.strftime("%H:%M:%S")
            record["_changed"] = code in held
            held[code] = record
            self._changed()
            return "ok"

    def page(self):
        with self.lock:
            return render_page(self.tables)

    def _changed(self):
        if self.state_path:
            write_atomically(self.state_path,
                             json.dumps({"seq": self.seq, "tables": self.tables},
                                        ensure_ascii=False, indent=1))
        if self.page_path:
            write_atomically(self.page_path, render_page(self.tables))


def write_atomically(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def newest_first(records):
    return sorted(records.values(), key=lambda r: r.get("_seq", 0), reverse=True)


def render_table(headers, rows):
    if not rows:
        return "<p class=none>nada recebido ainda</p>"
    out = ["<table><tr>"]
    out += [f"<th>{html.escape(h)}</th>" for h in headers]
    out.append("</tr>")
    for row in rows:
        out.append("<tr>" + "".join(f"<td>{html.escape(str(c))}</td>" for c in row) + "</tr>")
    out.append("</table>")
    return "".join(out)


def render_page(tables):
    camp = newest_first(tables["campeonato"])
    events = newest_first(tables["evento"])
    cats = tables["categorias"]
    vehs = tables["veiculo"]
    results = newest_first(tables["resultado"])
    g = lambda r, k: r.get(k, "")

    def vehicle_name(code):
        v = vehs.get(code)
        return f"{code} {g(v, 'PILOTO')} ({g(v, 'VEICULO')})" if v else f"{code} ?"

    def category_name(code):
        c = cats.get(code)
        return f"{g(c, 'SIGLA')} {g(c, 'CATEGORIA')}" if c else f"{code} ?"

    parts = [
        "<!DOCTYPE html><html lang=pt-BR><head><meta charset=utf-8>",
        '<meta http-equiv="refresh" content="5">',
        "<title>Resultados ao vivo (site de demonstracao)</title>",
        "<style>body{font-family:sans-serif;margin:1.5em}table{border-collapse:collapse;"
        "margin-bottom:1.5em}td,th{border:1px solid #bbb;padding:2px 8px;text-align:left}"
        "th{background:#eee}.none{color:#888}</style></head><body>",
        "<h1>Resultados ao vivo</h1>",
        f"<p>Site de demonstracao. Atualizado {time.strftime('%H:%M:%S')}; "
        f"{sum(len(t) for t in tables.values())} registro(s) recebido(s).</p>",
        "<h2>Campeonato</h2>",
        render_table(["Codigo", "Campeonato", "Detalhes", "Patrocinador"],
                     [[g(r, "CODIGO"), g(r, "CAMPEONATO"), g(r, "DETALHES"),
                       g(r, "PATROCINADOR")] for r in camp]),
        "<h2>Evento</h2>",
        render_table(["Codigo", "Evento", "Data", "Local", "Campeonato"],
                     [[g(r, "CODIGO"), g(r, "EVENTO"), g(r, "DATA"), g(r, "LOCAL"),
                       g(r, "COD_CAMPEONATO")] for r in events]),
        f"<h2>Resultados ({len(results)})</h2>",
        render_table(["Codigo", "Veiculo", "Categoria", "Bateria", "Lado", "Reacao",
                      "T50", "T100", "Tempo final", "Vel. final", "Status", "Hora", ""],
                     [[g(r, "CODIGO"), vehicle_name(g(r, "COD_VEICULO")),
                       category_name(g(r, "COD_CATEGORIA")), g(r, "BATERIA"),
                       g(r, "LADO_PISTA"), g(r, "REACAO"), g(r, "T50"), g(r, "T100"),
                       g(r, "TFINAL"), g(r, "VEL_FINAL"), g(r, "STATUS"), g(r, "HORA"),
                       "alterado" if r.get("_changed") or g(r, "alterar") == "sim" else ""]
                      for r in results]),
        f"<h2>Pilotos e veiculos ({len(vehs)})</h2>",
        render_table(["Codigo", "Piloto", "Placa", "Veiculo", "Cidade", "Equipe"],
                     [[g(r, "CODIGO"), g(r, "PILOTO"), g(r, "PLACA"), g(r, "VEICULO"),
                       g(r, "CIDADE"), g(r, "EQUIPE")] for r in newest_first(vehs)]),
        f"<h2>Categorias ({len(cats)})</h2>",
        render_table(["Codigo", "Sigla", "Categoria", "Descricao", "Tempo minimo"],
                     [[g(r, "CODIGO"), g(r, "SIGLA"), g(r, "CATEGORIA"), g(r, "DESCRICAO"),
                       g(r, "TEMPO_MINIMO")] for r in newest_first(cats)]),
        "</body></html>\n",
    ]
    return "".join(parts)


class Handler(BaseHTTPRequestHandler):
    # HTTP/1.0: every reply carries its length and the connection is closed
    # afterwards, even when the request asks for keep-alive.
    protocol_version = "HTTP/1.0"

    def version_string(self):
        return "StandinSite/1.0"

    def answer(self, status, body, content_type="text/html; charset=utf-8"):
        data = body.encode("utf-8")
        self.close_connection = True
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)
        self.log_line(status, body)

    def log_line(self, status, body):
        word = "(page)" if body.startswith("<!DOCTYPE") else (body.splitlines() or [""])[0]
        sys.stderr.write(f"{time.strftime('%H:%M:%S')} {self.command} {self.path} "
                         f"{status} {word}{self.note}\n")
        sys.stderr.flush()

    def log_message(self, fmt, *args):  # replaced by log_line
        pass

    def do_GET(self):
        self.note = ""
        if self.path in ("/", "/index.html"):
            self.answer(200, self.server.store.page())
        elif self.path == "/server/online.html":
            self.answer(200, "online", "text/plain; charset=utf-8")
        else:
            self.answer(404, "not found", "text/plain; charset=utf-8")

    do_HEAD = do_GET

    def do_POST(self):
        self.note = ""
        try:
            length = int(self.headers.get("Content-Length", ""))
        except ValueError:
            return self.answer(411, "Content-Length required", "text/plain; charset=utf-8")
        if length < 0 or length > MAX_BODY:
            return self.answer(413, "too large", "text/plain; charset=utf-8")
        body = self.rfile.read(length)
        if self.path == "/server/online.html":
            return self.answer(200, "online", "text/plain; charset=utf-8")
        table = UPLOADS.get(self.path)
        if table is None:
            return self.answer(404, "not found", "text/plain; charset=utf-8")
        fields = dict(parse_qsl(body.decode("cp1252", "replace"), keep_blank_values=True,
                                encoding="cp1252", errors="replace"))
        self.note = f" CODIGO={fields.get('CODIGO', '?')}"
        if fields.get("cadastra") != "sim" or fields.get("MM_insert") != "form1":
            return self.answer(200, "erro: formulario", "text/plain; charset=utf-8")
        if fields.get("CONTROLEWEB") != self.server.controle:
            return self.answer(200, "erro: controle", "text/plain; charset=utf-8")
        self.answer(200, self.server.store.put(table, fields), "text/plain; charset=utf-8")


def print_summary(state_path):
    with open(state_path, encoding="utf-8") as f:
        tables = json.load(f).get("tables", {})
    for t in TABLES:
        records = newest_first(tables.get(t, {}))
        changed = sum(1 for r in records if r.get("_changed"))
        extra = f" ({changed} replaced by a change)" if changed else ""
        print(f"  {t:<11} {len(records):>3} record(s){extra}")
        for r in records[:3] if t == "resultado" else []:
            print(f"      latest result {r.get('CODIGO')}: vehicle {r.get('COD_VEICULO')},"
                  f" final time {r.get('TFINAL', '')}, speed {r.get('VEL_FINAL', '')}")
    for r in newest_first(tables.get("veiculo", {}))[:3]:
        print(f"      driver {r.get('CODIGO')}: {r.get('PILOTO')} ({r.get('VEICULO')})")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--port", type=int, help="port on 127.0.0.1")
    p.add_argument("--controle", help="the organiser's CONTROLEWEB that uploads must carry")
    p.add_argument("--state", help="JSON file that keeps the records across restarts")
    p.add_argument("--page", help="also write the page to this file on every change")
    p.add_argument("--summary", metavar="STATE", help="print what a state file holds and exit")
    a = p.parse_args()
    if a.summary:
        return print_summary(a.summary)
    if a.port is None or a.controle is None:
        p.error("--port and --controle are required")
    server = ThreadingHTTPServer(("127.0.0.1", a.port), Handler)
    server.daemon_threads = True
    server.store = Store(a.state, a.page)
    server.controle = a.controle
    sys.stderr.write(f"stand-in site on http://127.0.0.1:{a.port}/\n")
    sys.stderr.flush()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
