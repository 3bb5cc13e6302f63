#pragma once

// The script's run control as the board's requests reach it: whether the
// script runs (LED_Script lit), and the actions of the start and stop buttons.
class ScriptControl {
public:
    virtual ~ScriptControl() = default;
    virtual bool running() const = 0;
    virtual void BtnStartClick() = 0;
    virtual void BtnStopClick() = 0;
};
