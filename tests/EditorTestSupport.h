#pragma once

// Shared pieces of the editor tests: an editor whose idea of the pointer the
// test decides, look-ups of its children by component ID, and mouse events
// delivered as the framework delivers them.

#include "TestHelpers.h"

#include "gui/PlumoraProcessorEditor.h"

#include <dlfcn.h>
#include <set>

// The message loop's own step: the framework runs it inside runDispatchLoopUntil,
// which this build leaves out (no modal loops); tests that wait for asynchronous
// callbacks (modal dialogs) take the same step.
namespace juce
{
#if JUCE_MAJOR_VERSION >= 8
namespace detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}
#else
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
#endif
} // namespace juce

namespace editortest
{
inline void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
    {
#if JUCE_MAJOR_VERSION >= 8
        const bool dispatched = juce::detail::dispatchNextMessageOnSystemQueue (true);
#else
        const bool dispatched = juce::dispatchNextMessageOnSystemQueue (true);
#endif
        if (! dispatched)
            juce::Thread::sleep (1);
    }
}

class TestEditor : public PlumoraProcessorEditor
{
public:
    explicit TestEditor (PlumoraProcessor& p) : PlumoraProcessorEditor (p, p.apvts) {}

    // Controls the test puts "under the pointer".
    std::set<const juce::Component*> pointerOn;

protected:
    bool isUnderPointer (const juce::Component& c) const override { return pointerOn.count (&c) > 0; }
};

// The child (at any depth) with this component ID, cast to T; fails the test when missing.
template <typename T = juce::Component> T& find (juce::Component& root, const juce::String& id)
{
    std::function<juce::Component*(juce::Component&)> search = [&] (juce::Component& c) -> juce::Component*
    {
        for (auto* child : c.getChildren())
        {
            if (child->getComponentID() == id)
                return child;
            if (auto* found = search (*child))
                return found;
        }
        return nullptr;
    };
    auto* found = dynamic_cast<T*> (search (root));
    if (found == nullptr)
        throw std::runtime_error (("no component " + id).toStdString());
    return *found;
}

// Bounds of a child in the coordinates of root.
inline juce::Rectangle<int> boundsIn (juce::Component& root, juce::Component& child)
{
    return root.getLocalArea (&child, child.getLocalBounds());
}

inline juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> position, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &c, &c, now, position, now, clicks, false);
}

// A press and release on the button's centre, through the button's own mouse
// handling (a disabled or hidden button ignores it, as it ignores the mouse).
inline void click (juce::Button& button)
{
    const auto e = mouseEvent (button, button.getLocalBounds().getCentre().toFloat());
    juce::Component& c = button;
    c.mouseDown (e);
    c.mouseUp (e);
}

// Windows on an X display: an application built on the framework ignores X
// errors (a display without a window manager lacks some atoms); a test binary
// is no such application, so it installs the same tolerant handler.
inline void tolerateXErrors()
{
    using Handler = int (*) (void*, void*);
    if (auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_NOLOAD))
        if (auto* set = reinterpret_cast<Handler (*) (Handler)> (dlsym (x11, "XSetErrorHandler")))
            set ([] (void*, void*) { return 0; });
}

// Gesture starts and ends of one parameter as the host sees them, and the value
// changes that arrive outside a gesture or end a gesture that never began.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    explicit GestureCounter (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureCounter() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float) override
    {
        ++changes;
        if (begins == ends)
            ++changesOutsideGesture;
    }

    void parameterGestureChanged (int, bool starting) override
    {
        if (starting)
            ++begins;
        else if (++ends > begins)
            ++unmatchedEnds;
    }

    juce::AudioProcessorParameter& parameter;
    int begins = 0, ends = 0, unmatchedEnds = 0, changes = 0, changesOutsideGesture = 0;
};

inline float raw (PlumoraProcessor& p, const juce::String& id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

inline juce::String bandGain (int n)
{
    return "EQ" + juce::String (n) + "Gain";
}
inline juce::String bandFreq (int n)
{
    return "EQ" + juce::String (n) + "Freq";
}

inline void setBands (PlumoraProcessor& p, const BandValues& v)
{
    {
        const juce::SpinLock::ScopedLockType lock (p.analyzer.bands.lock);
        p.analyzer.bands.freqHz = v.freqHz;
        p.analyzer.bands.gainDb = v.gainDb;
        p.analyzer.bands.q = v.q;
    }
    p.analyzer.bandsChanged = true;
}
} // namespace editortest
