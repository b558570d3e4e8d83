/*
 * Passes two eye batch jobs on to EyeCropExporter, with one analyzer shared between them.
 */
#include "app/EyeCropToolsAdapter.h"

#include "faces/EyeAnalyzer.h"
#include "faces/EyeCropExporter.h"

EyeCropToolsAdapter::EyeCropToolsAdapter() = default;
// Defined here because unique_ptr needs the complete EyeAnalyzer to delete it.
EyeCropToolsAdapter::~EyeCropToolsAdapter() = default;

EyeAnalyzer& EyeCropToolsAdapter::analyzer()
{
    // The engine is loaded on first use; a second job reuses the analyzer.
    if (!m_analyzer)
        m_analyzer = std::make_unique<EyeAnalyzer>(FaceEngine::load(FaceEngine::defaultLandmarkModelPath()));
    return *m_analyzer;
}

int EyeCropToolsAdapter::run(const QString& sourceFolder, const QString& outputFolder)
{
    return EyeCropExporter::run(analyzer(), sourceFolder, outputFolder);
}

int EyeCropToolsAdapter::rescanLabelledPhotos(const QString& folder)
{
    return EyeCropExporter::rescanLabelledPhotos(analyzer(), folder);
}
