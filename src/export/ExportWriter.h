// The writers of an export as row sinks. An export's writer takes the rows of the object being
// exported as the table reader gives them (typed values, where each was found) and the statement
// of a view, index or trigger; each format's writer is its own class (SqliteWriter, CsvWriter,
// PdfWriter). What they share is here: the object's names in the job folder, which rows the
// export options take, the rows counted by where they were found, a failure that ends the export,
// and the object's output finished whichever way it ends.
#pragma once

#include <memory>
#include <string>

#include "recovery/RecoveredRow.h"

namespace lithorex {

class QuillonSQLiteParser;

class ExportWriter : public RowSink {
 public:
  ExportWriter(QuillonSQLiteParser& parser, const std::u16string& objectName) : parser_(parser), objectName_(objectName) {}

  // A table gets its place in the output (a table of the output database, or its files).
  void BeginObject(const ObjectDescription& object) final;
  bool WantsCarvedRows() const final;
  // A row the options take; false when a stop was requested or a write failed.
  bool Row(const RecoveredRow& row) final;
  void Statement(const ObjectDescription& object, const std::u16string& sql) final;
  // Commits and releases what the object held open.
  void EndObject() final;

  // One row of the object to the output, whatever the options: a live row without values or
  // with more values than the table has columns is counted and not written. False when a stop
  // was requested or the write failed (the export then ends with the reason).
  bool Write(const RecoveredRow& row);
  // The statement of a view, index or trigger; false when it was not written.
  bool WriteStatementOf(const std::u16string& sql);

  // A carved row's value keeps to its one line in the CSV and PDF files: its line breaks, from
  // `from` on in `text`, are left out.
  static void DropLineBreaks(std::string& text, size_t from);

 protected:
  // A view, index or trigger begins (before its statement).
  virtual void BeginStatementObject(const ObjectDescription&) {}
  // A live row of the table's shape, or a carved row.
  virtual bool WriteRow(const RecoveredRow& row) = 0;
  virtual bool WriteStatement(const std::u16string& sql) = 0;
  // The row as its CSV or PDF file gives it: with media files asked for, a carved row's blobs
  // that hold their bytes are written to media files (a live row's were written as it was
  // read), and in a PDF every value in a media file names it by its path from the folder of the
  // row's file. The row itself when nothing changes.
  const RecoveredRow& WithMediaFiles(const RecoveredRow& row);

  QuillonSQLiteParser& parser_;
  const std::u16string objectName_;

 private:
  RecoveredRow withMedia_;
};

// The writer of the parser's export type for the object `objectName`.
std::unique_ptr<ExportWriter> MakeExportWriter(QuillonSQLiteParser& parser, const std::u16string& objectName);

}  // namespace lithorex
