#pragma once

#include "db/SqlParams.h"

#include <QObject>
#include <QSqlQuery>
#include <QVariant>

#include <optional>
#include <vector>

class TFDConnection;
class TFDQuery;

// One column of the query's current row.
class TField {
public:
    TField(const QSqlQuery &query, int column) : m_query(&query), m_column(column) {}
    // A NULL reads as 0 and as the empty text.
    qint32 AsInteger() const { return m_query->value(m_column).toInt(); }
    QString AsString() const { return m_query->value(m_column).toString(); }

private:
    const QSqlQuery *m_query;
    int m_column;
};

// One statement with ":name" parameters, run on a TFDConnection.
class TFDQuery : public QObject {
    Q_OBJECT
public:
    explicit TFDQuery(const QString &name, QObject *owner = nullptr);
    ~TFDQuery() override;

    QString SQL() const { return m_sql; }
    void setSQL(const QString &sql);

    TFDConnection *Connection() const { return m_connection; }
    void setConnection(TFDConnection *connection) { m_connection = connection; }

    // The declared parameter names, upper case, one per distinct name.
    QStringList ParamNames() const;
    // Sets a parameter by name, matched without regard to case.
    void setParamValue(const QString &name, const QVariant &value);

    // Runs the statement once; no rows come back. Prepared on the first run, reused later.
    void ExecSQL();

    // Result access: Open positions on the first row; opening an open query does nothing.
    void Open();
    bool Active() const { return m_active; }
    bool Eof() const { return m_eof; }
    void Next();
    void Close();
    TField FieldByName(const QString &name) const;

private:
    struct Param {
        QString name; // upper case
        QVariant value;
    };
    Param *findParam(const QString &name);
    QSqlQuery &statement();
    void run();
    [[noreturn]] void fail(const QSqlError &error);

    QString m_sql;
    SqlParams m_parsed;
    std::vector<Param> m_params;
    TFDConnection *m_connection = nullptr;
    std::optional<QSqlQuery> m_query;
    quint64 m_preparedFor = 0; // the connection generation the statement was prepared on
    bool m_active = false;
    bool m_eof = true;
    std::vector<std::pair<QString, int>> m_columns;
};
