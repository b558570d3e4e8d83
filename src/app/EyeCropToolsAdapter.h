#pragma once
// The eye batch tools behind the command-line modes: the face area's eye-crop export and
// eye-state rescan, on a face engine loaded for the run (the normal launch's face backend is
// not installed in batch mode).
#include "app/BatchFlags.h"

#include <memory>

class EyeAnalyzer;

class EyeCropToolsAdapter final : public EyeCropTools {
public:
    EyeCropToolsAdapter();
    ~EyeCropToolsAdapter() override;
    int run(const QString& sourceFolder, const QString& outputFolder) override;
    int rescanLabelledPhotos(const QString& folder) override;

private:
    EyeAnalyzer& analyzer();
    std::unique_ptr<EyeAnalyzer> m_analyzer;
};
