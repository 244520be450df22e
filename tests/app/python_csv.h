#pragma once

// The rows of a CSV file as Python's csv module reads them (UTF-8, a leading
// byte-order mark dropped): an independent reader to hold the writer against.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <string>
#include <vector>

namespace vendrake {

inline std::vector<std::vector<std::string>> readWithPython(const std::string& path) {
  QProcess python;
  python.start(QStringLiteral("python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import csv, json, sys\n"
                               "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:\n"
                               "    print(json.dumps(list(csv.reader(f))))\n"),
                QString::fromStdString(path)});
  std::vector<std::vector<std::string>> rows;
  if (!python.waitForFinished(30000) || python.exitCode() != 0) {
    ADD_FAILURE() << "python3 could not read " << path << ": "
                  << python.readAllStandardError().toStdString();
    return rows;
  }
  for (const QJsonValue& row : QJsonDocument::fromJson(python.readAllStandardOutput()).array()) {
    std::vector<std::string> fields;
    for (const QJsonValue& field : row.toArray()) fields.push_back(field.toString().toStdString());
    rows.push_back(fields);
  }
  return rows;
}

}  // namespace vendrake
