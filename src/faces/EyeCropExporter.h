#pragma once
// The two eye batch tools, for folders of photos colour-labelled by eye state (Red: someone's
// eyes are closed, Green: they are open), both run from the command line:
// - run() cuts the eye crops of every Red or Green photo of a folder tree into the "Closed"
//   and "Open" subfolders of an output folder, as JPEG files "<stem>_<i>.jpg";
// - rescanLabelledPhotos() judges the eyes of every Red or Green photo, one debug-log line
//   per face (EyeAnalyzer::analyzeGroupPhoto).
// Photos are taken sorted by path, one after another, on the caller's thread. Progress goes
// to `out` as "[EyeCropExporter] " lines, failures to `err`.
//
// Each returns the process's exit status: 1 when the folder to scan cannot be read, 2 when
// some crop files could not be written (each named on `err`), otherwise 0. The counts printed
// count crops actually written. Nothing written in one run is overwritten in the same run:
// a later photo whose stem was already used in the subfolder writes "<stem>-2_<i>.jpg",
// then "-3", and so on; crops of earlier runs with the same names are replaced.
#include "faces/EyeAnalyzer.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

namespace EyeCropExporter {

using Print = std::function<void(const QString& line)>;
// One line (a line feed is added) to standard output or standard error, flushed.
void printToStdout(const QString& line);
void printToStderr(const QString& line);

// The file extensions taken, lower case: the RAW ones, jpg, jpeg, tiff, tif, png.
const QSet<QString>& imageExtensions();
// The images of a folder tree whose extension (in lower case) is one of those, sorted by
// path; hidden files and folders are skipped with all inside them, folder links are not
// followed. nullopt when the folder cannot be read.
std::optional<QStringList> enumerateImages(const QString& folder);

int run(EyeAnalyzer& analyzer, const QString& sourceFolder, const QString& outputFolder,
        const Print& out = printToStdout, const Print& err = printToStderr);
int rescanLabelledPhotos(EyeAnalyzer& analyzer, const QString& folder, const Print& out = printToStdout,
                         const Print& err = printToStderr);

} // namespace EyeCropExporter
