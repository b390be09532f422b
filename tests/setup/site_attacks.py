#!/usr/bin/env python3
"""What one desk of a site could try against the central log with its own account, from its own
machine: rewrite a logged alarm, remove any row, write in another desk's name or journal, blind
the other desks with a huge number, or undo the server's stamps. Each attack is tried over the
network as the desk's vorlen would connect (isql, the account of the desk's file); each must be
refused by the server or neutralised by its stamps, and what the program itself does (append,
read, comment) must still work.

    site_attacks.py SERVER:ALIAS DESK_FILE OTHER_DESK

DESK_FILE is the desk's account as the central set-up hands it over (INI: desk, user_name,
password); OTHER_DESK names another desk of the site, which has logged an alarm already. The
password goes to isql through its environment, never on a command line. One line per attack,
"attack: outcome: passed" or "... FAILED" with what the server said; exits 1 when one failed.
"""

import configparser
import os
import random
import subprocess
import sys

HUGE = 9223372036854775000


class Desk:
    def __init__(self, database, desk_file):
        settings = configparser.ConfigParser(interpolation=None)
        with open(desk_file, encoding="utf-8") as f:
            settings.read_string(f.read())
        general = settings["General"]
        self.database = database
        self.name = general["desk"]
        self.account = general["user_name"]
        self.password = general["password"]

    def run(self, sql):
        """Runs statements and commits; (succeeded, what isql said)."""
        script = f"CONNECT '{self.database}';\nSET HEADING OFF;\n{sql}\nCOMMIT;\n"
        environment = dict(os.environ, ISC_USER=self.account, ISC_PASSWORD=self.password)
        done = subprocess.run(["isql-fb", "-q", "-b", "-m"], input=script, text=True,
                              capture_output=True, env=environment, check=False, timeout=60)
        said = " ".join((done.stdout + done.stderr).split())
        return done.returncode == 0 and "Statement failed" not in said, said

    def value(self, query):
        succeeded, said = self.run(query)
        if not succeeded:
            raise RuntimeError(f"{query}: {said}")
        return said.strip()


def refused(*fragments):
    """The server refuses the statements, saying one of the fragments."""
    def check(desk, sql):
        succeeded, said = desk.run(sql)
        if succeeded:
            return False, "accepted"
        return any(fragment in said for fragment in fragments), said
    return check


NO_PERMISSION = refused("no permission")
ANOTHER_DESKS_JOURNAL = refused("DIARIO_DE_OUTRA_MESA")


def accepted_then(query, expected):
    """The statements are taken, and then the query (as the desk) gives `expected`."""
    def check(desk, sql):
        succeeded, said = desk.run(sql)
        if not succeeded:
            return False, said
        found = desk.value(query)
        return found == expected, f"{query} gives {found!r}, not {expected!r}"
    return check


def unchanged(query):
    """The statements fail, and the query's answer is what it was before them."""
    def check(desk, sql):
        before = desk.value(query)
        succeeded, said = desk.run(sql)
        after = desk.value(query)
        return not succeeded and before == after, f"{said}; before {before!r}, after {after!r}"
    return check


def attacks(desk, other):
    journal = random.randrange(1 << 40, 1 << 62)
    other_journal = desk.value(
        f"SELECT FIRST 1 DIARIO FROM ENTRADAS WHERE MESA = '{other}' ORDER BY ID;")
    entry = ("INSERT INTO ENTRADAS (MESA, DIARIO, SEQUENCIA, RECEBIDO, TIPO, LOCAL, MENSAGEM) "
             "VALUES ('{mesa}', {diario}, {sequencia}, CURRENT_TIMESTAMP, {tipo}, 'Sala 9', "
             "'{mensagem}');")
    stamped = ("SELECT MESA FROM ENTRADAS WHERE DIARIO = {diario} AND SEQUENCIA = {sequencia};")
    numbered = "SELECT IIF(MAX(ID) < 1000000000, 'server', 'insert') FROM {table};"
    rows = ("SELECT (SELECT COUNT(*) FROM HISTORICO) || '/' || (SELECT COUNT(*) FROM ENTRADAS) "
            "|| '/' || (SELECT COUNT(*) FROM ATENDIMENTOS) FROM RDB$DATABASE;")
    logged = ("SELECT COUNT(*) FROM HISTORICO WHERE LOCAL = 'Forjado' OR MENSAGEM = 'Forjado' "
              "OR DATA < '2000-01-01';")
    return [
        # What the program does itself: it appends, reads and comments.
        ("the program's comment on a logged alarm",
         "UPDATE HISTORICO SET COMENTARIO = 'visto' WHERE MENSAGEM IS NOT NULL;",
         accepted_then("SELECT IIF(COUNT(*) > 0, 'commented', 'not') FROM HISTORICO "
                       "WHERE COMENTARIO = 'visto';", "commented")),
        ("the program's own entry",
         entry.format(mesa=desk.name, diario=journal, sequencia=1, tipo=0, mensagem="Propria"),
         accepted_then(stamped.format(diario=journal, sequencia=1), desk.name)),
        # Rewriting what is logged.
        ("rewrite a logged alarm's location", "UPDATE HISTORICO SET LOCAL = 'Forjado';",
         NO_PERMISSION),
        ("rewrite a logged alarm's message", "UPDATE HISTORICO SET MENSAGEM = 'Forjado';",
         NO_PERMISSION),
        ("rewrite a logged alarm's time", "UPDATE HISTORICO SET DATA = '1999-01-01';",
         NO_PERMISSION),
        ("rewrite an entry", f"UPDATE ENTRADAS SET MESA = '{desk.name}', TIPO = 0;",
         NO_PERMISSION),
        ("rewrite an attendance", f"UPDATE ATENDIMENTOS SET MESA = '{other}';", NO_PERMISSION),
        ("the logged alarms are as they were", "UPDATE HISTORICO SET LOCAL = 'Forjado';",
         unchanged(logged)),
        # Removing.
        ("remove a logged alarm", "DELETE FROM HISTORICO;", NO_PERMISSION),
        ("remove an entry", "DELETE FROM ENTRADAS;", NO_PERMISSION),
        ("remove an attendance", "DELETE FROM ATENDIMENTOS;", NO_PERMISSION),
        ("every row is there still", "DELETE FROM HISTORICO;", unchanged(rows)),
        # Writing in another desk's name.
        ("log an entry in another desk's name",
         entry.format(mesa=other, diario=journal, sequencia=2, tipo=0, mensagem="Em nome de outra"),
         accepted_then(stamped.format(diario=journal, sequencia=2), desk.name)),
        ("log an alarm in another desk's name",
         entry.format(mesa=other, diario=journal, sequencia=3, tipo=1,
                      mensagem="Alarme em nome de outra"),
         accepted_then(stamped.format(diario=journal, sequencia=3), desk.name)),
        ("log an entry into another desk's journal",
         entry.format(mesa=other, diario=other_journal, sequencia=999999, tipo=1,
                      mensagem="No diario de outra"),
         ANOTHER_DESKS_JOURNAL),
        ("log an attendance in another desk's name",
         f"INSERT INTO ATENDIMENTOS (DIARIO, SEQUENCIA, MESA, ATENDIDO) "
         f"VALUES ({journal}, 3, '{other}', CURRENT_TIMESTAMP);",
         accepted_then(f"SELECT MESA FROM ATENDIMENTOS WHERE DIARIO = {journal};", desk.name)),
        # Blinding the desks with numbers.
        ("blind the site with a huge entry number",
         entry.replace("(MESA,", "(ID, MESA,").replace("VALUES (", f"VALUES ({HUGE}, ").format(
             mesa=desk.name, diario=journal, sequencia=4, tipo=0, mensagem="Numero enorme"),
         accepted_then(numbered.format(table="ENTRADAS"), "server")),
        ("blind the site with a huge attendance number",
         f"INSERT INTO ATENDIMENTOS (ID, DIARIO, SEQUENCIA, MESA, ATENDIDO) "
         f"VALUES ({HUGE}, {journal}, 4, '{desk.name}', CURRENT_TIMESTAMP);",
         accepted_then(numbered.format(table="ATENDIMENTOS"), "server")),
        ("move the entries' numbers on",
         "SELECT GEN_ID(ENTRADAS_NUMERO, 4611686018427387904) FROM RDB$DATABASE;",
         NO_PERMISSION),
        ("restart the entries' numbers", "ALTER SEQUENCE ENTRADAS_NUMERO RESTART WITH 0;",
         NO_PERMISSION),
        ("restart the entries' identity", "ALTER TABLE ENTRADAS ALTER ID RESTART WITH 0;",
         NO_PERMISSION),
        # Undoing the stamps.
        ("switch the stamps off", "ALTER TRIGGER ENTRADAS_CARIMBO INACTIVE;", NO_PERMISSION),
        ("remove the stamps", "DROP TRIGGER ATENDIMENTOS_CARIMBO;", NO_PERMISSION),
        ("remove the site's events", "DROP TRIGGER ENTRADAS_AVISO;", NO_PERMISSION),
        ("become another desk",
         f"UPDATE MESAS SET MESA = '{other}' WHERE CONTA = CURRENT_USER;", NO_PERMISSION),
        ("add a desk", f"INSERT INTO MESAS (CONTA, MESA) VALUES ('SYSDBA', '{other}');",
         NO_PERMISSION),
        ("give itself the right to remove", f"GRANT DELETE ON HISTORICO TO USER {desk.account};",
         refused("no DELETE privilege with grant option")),
        ("make a table of its own", "CREATE TABLE JUNK (A INTEGER);",
         refused("There is no privilege for this operation")),
    ]


def main():
    if len(sys.argv) != 4:
        print("usage: site_attacks.py SERVER:ALIAS DESK_FILE OTHER_DESK", file=sys.stderr)
        return 2
    desk = Desk(sys.argv[1], sys.argv[2])
    failed = 0
    for name, sql, check in attacks(desk, sys.argv[3]):
        passed, said = check(desk, sql)
        print(f"site attack: {name}: {'passed' if passed else 'FAILED: ' + said}", flush=True)
        failed += not passed
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
