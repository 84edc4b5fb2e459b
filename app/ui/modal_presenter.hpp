#pragma once

// Keeps one of the window's sheets or alerts in step with the model: the
// surface is created and opened while the model asks for it, and destroyed
// once the model no longer does. A surface that stands for one thing (a
// candidate, a notice) carries that thing's id; when the model asks for
// another id the old surface goes and a new one opens in its place.

#include <QPointer>
#include <QUuid>

#include <optional>

template <class Surface>
class ModalPresenter {
public:
    Surface* surface() const { return surface_; }
    // A modeless surface (help) leaves the window usable beside it.
    void setModeless(bool modeless) { modeless_ = modeless; }

    // `wanted`: the id the model asks a surface for, or none. `make` creates
    // the surface and connects it; the presenter opens it.
    template <class Make>
    void present(const std::optional<QUuid>& wanted, Make make) {
        if (surface_ && (!wanted || *wanted != shownId_)) {
            surface_->deleteLater();
            surface_ = nullptr;
        }
        if (wanted && !surface_) {
            surface_ = make();
            shownId_ = *wanted;
            if (modeless_) {
                surface_->show();
            } else {
                surface_->open();
            }
        }
    }

    // For a surface that stands for nothing but itself (help, first use).
    template <class Make>
    void present(bool wanted, Make make) {
        present(wanted ? std::optional<QUuid>(QUuid()) : std::nullopt, make);
    }

private:
    QPointer<Surface> surface_;
    QUuid shownId_;
    bool modeless_ = false;
};
