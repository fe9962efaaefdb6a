// The kinds of line the status window shows, each with its icon.
#ifndef SOURCE_TWSTATUSWINDOWDEFS_H
#define SOURCE_TWSTATUSWINDOWDEFS_H

struct TWStatusWindowDefs {
    enum StatusType_ {
        TW_STATUS_TYPE_INFORMATION = 0,
        TW_STATUS_TYPE_WARNING = 1,
    };
};

#endif
