<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>QTTW</name>
    <message>
        <source>APP_STRINGS_AUTH_FAIL_ACCOUNT_DISABLED</source>
        <translation>Invalid Username/Password or the user account is disabled</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWAT_ABOUT_PATENT</source>
        <translation>This product is covered by patents listed at %1</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWAT_ABOUT_TEXT1</source>
        <translation>Quor is the desktop client of the Talvo conferencing system.</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWAT_ABOUT_TEXT2</source>
        <translation>It signs you in to your portal, keeps your contacts and rooms at hand</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWAT_ABOUT_TEXT3</source>
        <translation>and takes you into calls and conferences.</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWAT_ABOUT_TEXT4</source>
        <translation>Learn more at: %1</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWB_CANCEL</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWB_SAVE</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_BANNER_ACKNOWLEDGE</source>
        <translation>Acknowledge</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_FORGOT_PASSWORD</source>
        <translation>Forgot your password?</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_FORGOT_PASSWORD_GUIDE</source>
        <translation>Please enter your TalvoPortal before recovering the password</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_PASSWORD</source>
        <translation>Password:</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_USERNAME</source>
        <translation>Username:</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWOT_AUTO_ANSWER</source>
        <translation>Auto Answer Enabled</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWOT_FULL_SCREEN</source>
        <translation>Start Conference in Full Screen</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWOT_PLAY_TONE</source>
        <translation>Play a tone when participants join/leave</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWOT_SHOW_PARTICIPANT_NAME</source>
        <translation>Show Participant Names</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWOT_START_WITH_WINDOWS</source>
        <translation>Start TalvoDesktop on login</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWST_NOT_IN_CONFERENCE</source>
        <translation>Not in conference</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWST_NOT_SIGNED_IN</source>
        <translation>Not logged in</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWST_USING_SECURE_CONNECTION</source>
        <translation>Using secure connection</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWST_USING_SECURE_CONNECTION_NO_SERVER_VALIDATION</source>
        <translation>Using secure connection. No server validation.</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWT_ABOUT</source>
        <translation>About</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWT_DEVICES</source>
        <translation>Devices</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWT_NETWORK</source>
        <translation>Network</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWT_OPTIONS</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWT_STATUS</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWT_VIDEO</source>
        <translation>Video</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASW_TITLE</source>
        <translation>Configuration and Status</translation>
    </message>
    <message>
        <source>APP_STRINGS_CDB_OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>APP_STRINGS_ICDB_ANSWER</source>
        <translation>Answer</translation>
    </message>
    <message>
        <source>APP_STRINGS_ICDB_DECLINE</source>
        <translation>Decline</translation>
    </message>
    <message>
        <source>APP_STRINGS_SC_YES</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>APP_STRINGS_SC_NO</source>
        <translation>No</translation>
    </message>
    <message>
        <source>APP_STRINGS_ERROR_CONTACTING_TALVO_PORTAL</source>
        <translation>Error contacting TalvoPortal</translation>
    </message>
    <message>
        <source>APP_STRINGS_ERROR_MESSAGE_ROOMDISABLED</source>
        <translation>You cannot join this room since it is disabled</translation>
    </message>
    <message>
        <source>APP_STRINGS_ERROR_MESSAGE_ROOMLOCKED</source>
        <translation>You cannot join this room since it is locked</translation>
    </message>
    <message>
        <source>APP_STRINGS_EVENTS_CLEAREVENTS_ACCEPT</source>
        <translation>Clear All</translation>
    </message>
    <message>
        <source>APP_STRINGS_EXTERNALLINK_NAME</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>APP_STRINGS_LAL_CALL_ONGOING</source>
        <translation>A call is already ongoing. If you wish to join another call, please disconnect and try again.</translation>
    </message>
    <message>
        <source>APP_STRINGS_LAL_JOINING</source>
        <translation>Joining…</translation>
    </message>
    <message>
        <source>APP_STRINGS_LOGIN_PASSWORD</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>APP_STRINGS_MMM_ABOUT</source>
        <translation>About</translation>
    </message>
    <message>
        <source>APP_STRINGS_MWBT_CONFIGURATION</source>
        <translation>Configuration</translation>
    </message>
    <message>
        <source>APP_STRINGS_MWBT_PREVIEW</source>
        <translation>Self View</translation>
    </message>
    <message>
        <source>APP_STRINGS_OTHER_PARTY_HANGUP</source>
        <translation>The other participant in the call has ended the call.</translation>
    </message>
    <message>
        <source>APP_STRINGS_PDB_CANCEL</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>APP_STRINGS_PROGRESS_STARTINGUP</source>
        <translation>Starting up…</translation>
    </message>
    <message>
        <source>APP_STRINGS_ROOMDTLS_MY_ROOM</source>
        <translation>My Room</translation>
    </message>
    <message>
        <source>APP_STRINGS_ROOMLINKS_REMOVE_MESSAGE</source>
        <translation>Are you sure you want to remove this link?  Contacts who had the previous link will no longer be able to access the room.</translation>
    </message>
    <message>
        <source>APP_STRINGS_SC_SERVER_CERTIFICATE_VERIFICATION_FAILED</source>
        <translation>Server certificate verification failed. Talvo could not validate the server&apos;s identity and cannot securely connect. Would you like to connect insecurely?</translation>
    </message>
    <message>
        <source>APP_STRINGS_SETTINGS_WEBPROXY_USERNAME_TITLE</source>
        <translation>Username</translation>
    </message>
    <message>
        <source>APP_STRINGS_TIM_CHECK_UPDATES</source>
        <translation>Check for Updates</translation>
    </message>
    <message>
        <source>APP_STRINGS_TIM_LOGIN</source>
        <translation>Log in</translation>
    </message>
    <message>
        <source>APP_STRINGS_TIM_LOGOUT</source>
        <translation>Log out</translation>
    </message>
    <message>
        <source>APP_STRINGS_TIM_START_MY_MEETING</source>
        <translation>Start My Meeting</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_ALREADY_REGISTERED</source>
        <translation>Already registered</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_BANNER_IP_ADDRESS</source>
        <translation>IP Address</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_BANNER_LOGIN_HISTORY</source>
        <translation>Login History</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_BANNER_RESULTS</source>
        <translation>Results</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_BANNER_TIME</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CALL_LEAVE</source>
        <translation>Leave</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CALL_MSG_CALL_ENDED</source>
        <translation>Call Ended</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CAMERA_OFF_UPON_CONNECTION</source>
        <translation>Camera OFF upon connection</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CAMERA_ON_UPON_CONNECTION</source>
        <translation>Camera ON upon connection</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CONNECT</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CONTROLLER_MSG_SIGNED_OUT</source>
        <translation>You were logged out from the TalvoPortal</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_COPY</source>
        <translation>COPY</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_COPY_LINK</source>
        <translation>Copy Link</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CREATE_NEW</source>
        <translation>Create New</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_FAV_CONNECTION_NOT_SECURE</source>
        <translation>Not using a secure connection</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_FAV_CONNECTION_RESTORING</source>
        <translation>Connection lost. Reconnecting…</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CFG_PAGE_NOT_AVAILABLE</source>
        <translation>This page is not available yet.</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_FAV_CONTACTS_NOT_AVAILABLE</source>
        <translation>The contact list is not available yet.</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_FAV_USER_AT_PORTAL</source>
        <translation>%1 at %2</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_GENERATE_DIAGNOSTICS_REPORT_COMPLETE</source>
        <translation>Diagnostics report (%1) has been generated and placed on your desktop</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_GENERATE_DIAGNOSTICS_REPORT_ERROR</source>
        <translation>Diagnostics report could not be generated (Error %1)</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_INVALID_PIN</source>
        <translation>Invalid PIN</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_JOIN_MEETING_FAILED</source>
        <translation>Joining the meeting failed. Please try again later</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_JOIN_MEETING_FAILED_ROOM_LOCKED</source>
        <translation>The meeting you tried joining is locked. Please contact the room owner or an administrator.</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_JOIN_MEETING_FAILED_ROOM_UNAVAILABLE</source>
        <translation>Joining the meeting failed (meeting unavailable). Please try again later.</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_JOIN_MEETING_FAILED_WRONG_PIN</source>
        <translation>Incorrect PIN. Please enter the correct PIN and try again.</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_KIOSK_DEVICE_LOST</source>
        <translation>Kiosk mode device %1 has been lost. Awaiting its recovery, you may select another device by clicking the button below.</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_LOGIN_CANCELLED</source>
        <translation>Login cancelled</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_LOGIN_CAPS_LOCK_WARNING</source>
        <translation>Warning: Your keyboard has CAPS LOCK on.</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_LOGIN_CONFERENCING_SERVER</source>
        <translation>TalvoPortal:</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_LOGIN_CONNECTED</source>
        <translation>Connected. Loading contacts…</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_LOGIN_CONNECTING_TO_SERVER</source>
        <translation>Connecting to the TalvoPortal…</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_LOGIN_TIMEOUT</source>
        <translation>Login timed out. Please try again.</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_LOGIN_WELCOME</source>
        <translation>Welcome. Please log in to your TalvoPortal…</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_MIC_OFF_UPON_CONNECTION</source>
        <translation>Microphone OFF upon connection</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_MIC_ON_UPON_CONNECTION</source>
        <translation>Microphone ON upon connection</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_MM_CONTACTS</source>
        <translation>Contacts</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_MODERATOR_PIN</source>
        <translation>MODERATOR PIN:</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_NETWORK_LOSS_WARNING</source>
        <translation>Network connection lost. TalvoDesktop will attempt to reconnect…</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_REMOVE</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_ROOM_DETAILS_TITLE</source>
        <translation>Room Details</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_ROOM_LINK</source>
        <translation>ROOM LINK:</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_ROOM_LINK_ALREADY_HAVE_AN_ACCOUNT</source>
        <translation>Join as a registered user.</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_ROOM_LINK_AUTH_FAIL</source>
        <translation>Invalid Username or Password, please try again</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_ROOM_LINK_DONE_BUTTON</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_ROOM_LINK_LOGIN_AS_GUEST</source>
        <translation>Join as a guest.</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_ROOM_LINK_PROMPT_CREDENTIALS</source>
        <translation>Please log in to join.</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_ROOM_LINK_PROMPT_DISPLAY_NAME</source>
        <translation>Enter your name before&lt;br&gt;selecting an option to join.</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_ROOM_LINK_PROMPT_ROOM_PIN</source>
        <translation> Enter Room PIN</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_ROOM_LINK_PROMPT_ROOM_PIN_AGAIN</source>
        <translation>The PIN you entered is incorrect</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_ROOM_LINK_PROMPT_ROOM_PIN_PLACEHOLDER</source>
        <translation>Room PIN</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_ROOM_PIN</source>
        <translation>ROOM PIN:</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_ROOM_PIN_GENERAL_ERROR</source>
        <translation>General Error. Try Again:</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_SHARE_SCREEN_UPON_CONNECTION</source>
        <translation>Share screen upon connection</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_SPEAKER_OFF_UPON_CONNECTION</source>
        <translation>Speaker OFF upon connection</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_SPEAKER_ON_UPON_CONNECTION</source>
        <translation>Speaker ON upon connection</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_TIM_MANAGE_ACCOUNT</source>
        <translation>Manage Account</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_WEBCAST_LINK</source>
        <translation>WEBCAST LINK:</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_WEBCAST_PIN</source>
        <translation>WEBCAST PIN:</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_WELCOME</source>
        <translation>Welcome!</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_WELCOME_BACK</source>
        <translation>Welcome back!</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_ALL_MISSED_CALLS</source>
        <translation>Missed calls</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_CALL_MENU_DISPLAY</source>
        <translation>Display %1</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_CONFIGURATION_STRING_CALL_FROM</source>
        <translation>Call to %1 %2 %3</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_CONFIGURATION_STRING_CALL_TO</source>
        <translation>Call to %1 %2 %3</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_CONFIGURATION_STRING_IN_CONFERENCE</source>
        <translation>In Conference: %1 %2 %3, Using TalvoRouter: %4 %5 %6, Receiving %7 %8 %9 HD</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_DETAILS</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_INCOMING_CALL_CANCELLED</source>
        <translation>%1 %2 %3 Cancelled the Call</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_INCOMING_CALL_FROM</source>
        <translation>%1 %2 %3 Is Calling</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_INCOMING_CALL_MISSED</source>
        <translation>Missed Call from %1 %2 %3</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_INCOMING_INVITATION_CANCELLED</source>
        <translation>%1 %2 %3 Cancelled the invitation</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_INCOMING_INVITATION_FROM</source>
        <translation>%1 %2 %3 is inviting you to a conference</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_INCOMING_INVITATION_MISSED</source>
        <translation>Missed conference invitation from %1 %2 %3</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_ROOM_PIN</source>
        <translation>ROOM PIN:</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_ROOM_PIN_GENERAL_ERROR</source>
        <translation>General Error. Try Again:</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_ROOM_PIN_JOINING</source>
        <translation>Joining %1 %2 %3 Requires that You Enter a Room PIN</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_ROOM_PIN_REQUIRED</source>
        <translation>Room PIN Required</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_ROOM_PIN_WRONG_PIN</source>
        <translation>Wrong PIN. Try Again:</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_SELECT_CERTIFICATE</source>
        <translation>Select certificate</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_SELECT_CERTIFICATE_TO_LOGIN</source>
        <translation>Select certificate to login</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_SERIAL_NUMBER</source>
        <translation>Serial number</translation>
    </message>
    <message>
        <source>APP_STRINGS_MWBT_STOP_SHARING</source>
        <translation>Stop Sharing</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_EXIT_SHARE_SCREEN_MODE</source>
        <translation>Exit Screen Share Mode</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_CALL_TB_TIP_SHARE</source>
        <translation>Start Sharing</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_CALL_TB_TIP_SHARE_TOGGLE</source>
        <translation>Toggle Conference Shares</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_MULTIPLE_SHARES_TOOLTIP</source>
        <translation>Select the application(s) you would like to share and then click on Start Sharing</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_EXIT_FULL_SCREEN_TO_SHARE_APPS</source>
        <translation>Exit Full Screen to Share Applications</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_CALL_MENU_SEE_NO_SHARES</source>
        <translation>Stop Viewing Share</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_CALL_MENU_NO_SHARES_AVAILABLE</source>
        <translation>There are no shares in the conference</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_CLICK_TOGGLE_CONFERENCE_TIME_CLOCK</source>
        <translation>Toggle conference duration and clock</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_SELECT_SCREEN_TO_SHARE</source>
        <translation>Please select a screen to share</translation>
    </message>
    <message>
        <source>APP_STRINGS_CALLEE_DECLINED</source>
        <translation>%s has declined the call</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_ABORT_CALL</source>
        <translation>Cancel Call</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_CONTACTS_MSG_CALL_NO_RESPONSE</source>
        <translation>No Response</translation>
    </message>
    <message>
        <source>APP_STRINGS_CSW_CLOSE</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_USER_ERROR_BAD_STUN_SERVER</source>
        <translation>Message: Failed to connect (error 1001)</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_USER_ERROR_NO_NETWORK_INTERFACE</source>
        <translation>Message: Failed to connect (error 1002)</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_USER_ERROR_FAILED_OPEN_MEDIA_CONNECTION</source>
        <translation>Message: Failed to establish connection with the router (error 1003)</translation>
    </message>
</context>
</TS>
