// The toolbars' waits in one place, with their defaults: the indicators'
// tool-tip delay and flash step, the floating toolbar's activity watch and
// fades, the clock's repaint and the slider panels' ticks. Tests shorten
// them before they build a toolbar.
#ifndef SOURCE_TWTOOLBARTIMING_H
#define SOURCE_TWTOOLBARTIMING_H

struct TWToolbarTiming {
    int toolTipDelayMs = 250;      // an indicator's tip follows a rest of the pointer
    int flashStepMs = 500;         // a flashing button's step when none is given
    int activityCheckMs = 500;     // the floating toolbar looks at the mouse this often
    int activityGraceSeconds = 5;  // and hides this long after the last activity
    int fadeInMs = 150;
    int fadeOutMs = 100;
    int clockRepaintMs = 1000;     // the conference time widget's repaint
    int sliderTickMs = 300;        // a shown slider panel asks for the energy this often
    int speakerGainEveryTicks = 100;  // and a speaker panel for its volume every so many ticks
};

// The process's table (UI thread; set by tests before a toolbar is built).
TWToolbarTiming &TWToolbarTimingGet();
void TWToolbarTimingReset();

#endif
