-- The event log's table HISTORICO as the setup creates it; the tests' scratch databases read
-- the same file. One statement per semicolon, comments on lines of their own: the setup runs
-- each statement on its own when what it creates is missing.

CREATE TABLE HISTORICO (
    DATA TIMESTAMP,
    LOCAL VARCHAR(150) CHARACTER SET ISO8859_1,
    MENSAGEM VARCHAR(200) CHARACTER SET ISO8859_1,
    COMENTARIO BLOB SUB_TYPE 0
);

-- The history query reads newest first, so the index on DATA runs the same way.
CREATE DESCENDING INDEX HISTORICO_DATA ON HISTORICO (DATA);
