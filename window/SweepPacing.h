// How often a window paints and handles its events during a sweep, the same for every window.
#pragma once

#include <chrono>

class SweepPacing {
public:
    enum class Moment {
        None,    // too soon: nothing to do
        Events,  // handle the events that are waiting
        Frame,   // paint what changed, and handle the events
    };

    // At the start of each sweep: its first message pause paints and handles events.
    void Restart() { lastEvents_ = lastFrame_ = Clock::time_point(); }

    // At each of the sweep's message pauses, after every folder entry: it must cost next to
    // nothing when it is too soon.
    Moment Now() {
        const Clock::time_point now = Clock::now();
        if (now - lastEvents_ < kEventPause) return Moment::None;
        lastEvents_ = now;
        if (now - lastFrame_ < kFrame) return Moment::Events;
        lastFrame_ = now;
        return Moment::Frame;
    }

private:
    using Clock = std::chrono::steady_clock;
    // Painting is for people: a display shows about 60 frames a second, and the sweep may pass
    // thousands of files in that time. Events are handled far more often, so the window still
    // answers the button, the fields and the close box at once.
    static constexpr auto kFrame = std::chrono::milliseconds(16);
    static constexpr auto kEventPause = std::chrono::milliseconds(5);

    Clock::time_point lastEvents_;
    Clock::time_point lastFrame_;
};
