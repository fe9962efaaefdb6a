// The notices the user can silence with "Do not show next time", and the
// setting (group "general") that silences each.
#ifndef SOURCE_TWCHECKBOXMESSAGEDEFS_H
#define SOURCE_TWCHECKBOXMESSAGEDEFS_H

namespace TWCheckBoxMessageDefs {

enum Operation_ : int {
    // A meeting invitation in a one-time scheduled room.
    ScheduledRoomWarning = 0,
    // Sharing several applications at once.
    MultipleShares = 1,
};

// The setting of an operation: any operation but 0 is the multiple-shares one.
inline const char *SettingKey(int operation) {
    return operation == ScheduledRoomWarning ? "DoNotPromptScheduledRoomWarning" : "DoNotPromptMultipleShares";
}

}  // namespace TWCheckBoxMessageDefs

#endif
