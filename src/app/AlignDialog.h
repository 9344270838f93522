#pragma once
// Measure › Align outputs…: each output line the user picks measured alone
// through the box, and the line delays set so that all arrive together. The
// measuring runs off the window thread; its exchanges with the box come back
// to it. The lines' impulse responses before and after are shown on one plot.

#include "measure/AlignOutputs.h"
#include "measure/Audio.h"

#include <QDialog>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace ktv {

// The impulse responses of the lines, before (thin) and after (thick), in
// time after the reference.
class AlignPlot : public QWidget {
    Q_OBJECT

public:
    explicit AlignPlot(QWidget* parent);
    void Show(const measure::AlignResult& result);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    struct Trace {
        int Line;
        bool After;
        std::vector<QPointF> Points; // ms, level -1..1
    };
    std::vector<Trace> traces_;
    double fromMs_ = 0, toMs_ = 1;
};

class AlignDialog : public QDialog {
    Q_OBJECT

public:
    // started: before the first change to the box (the journal); finished:
    // after a run that set delays (the undo step); both on the window thread.
    AlignDialog(QWidget* parent, std::function<void()> started, std::function<void(bool changed)> finished);
    ~AlignDialog() override;

    void Start();
    void Cancel();
    bool Busy() const { return worker_.joinable() && !done_; }

private:
    void Finished(const measure::AlignResult& result);
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

    std::function<void()> started_;
    std::function<void(bool)> finished_;
    std::unique_ptr<measure::AudioDevice> audio_;
    std::array<QCheckBox*, 6> lines_{};
    QComboBox *out_ = nullptr, *in_ = nullptr, *loopback_ = nullptr;
    QPushButton *start_ = nullptr, *cancel_ = nullptr;
    QLabel *status_ = nullptr, *report_ = nullptr;
    AlignPlot* plot_ = nullptr;
    std::thread worker_;
    std::atomic<bool> done_{true}, cancelled_{false};
};

} // namespace ktv
