<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>QTTW</name>
    <message>
        <source>APP_STRINGS_ADSD_ALLOW_SELECTION_CHANGE</source>
        <translation>Would you like to change your selection?</translation>
    </message>
    <message>
        <source>APP_STRINGS_ADSD_RECOMMENDATION</source>
        <translation>%s is a recommended audio device. You selected a different microphone or speaker.</translation>
    </message>
    <message>
        <source>APP_STRINGS_AUTH_FAIL_ACCOUNT_DISABLED</source>
        <translation>Invalid Username/Password or the user account is disabled</translation>
    </message>
    <message>
        <source>APP_STRINGS_BTN_JOIN_ROOM</source>
        <translation>Join Room</translation>
    </message>
    <message>
        <source>APP_STRINGS_BTN_REMOVE_FROM_CONTACTS</source>
        <translation>Remove from contacts</translation>
    </message>
    <message>
        <source>APP_STRINGS_CALLEE_DECLINED</source>
        <translation>Callee declined</translation>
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
        <source>APP_STRINGS_CASWAT_ECHO_CANCELLATION</source>
        <translation>Echo cancellation</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWAT_ENABLE_PATENT_2</source>
        <translation>Enable patent 2</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWAT_MIC_GAIN_CONTROL</source>
        <translation>Mic gain control</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWAT_RECOMMENDED</source>
        <translation>(Preferred)</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWB_APPLY</source>
        <translation>Apply</translation>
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
        <source>APP_STRINGS_CASWNT_ADDRESS</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_ALWAYS_USE_PROXY</source>
        <translation>Always use TalvoProxy</translation>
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
        <source>APP_STRINGS_CASWNT_HOME_SERVER</source>
        <translation>Home server</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_MEDIA_PORT_RANGE</source>
        <translation>Media port range</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_PASSWORD</source>
        <translation>Password:</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_PORT</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_TO</source>
        <translation>To</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_USERNAME</source>
        <translation>Username:</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_VALIDATE_SERVER_CERTIFICATE</source>
        <translation>Validate server certificate</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_WEB_PROXY</source>
        <translation>Web proxy</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_WEB_PROXY_AUTO_DETECT</source>
        <translation>Web proxy auto detect</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_WEB_PROXY_CONFIG_SCRIPT</source>
        <translation>Web proxy config script</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_WEB_PROXY_FROM_OS</source>
        <translation>Web proxy from os</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_WEB_PROXY_LOCAL</source>
        <translation>Web proxy local</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_WEB_PROXY_MANUAL_PROXY_SERVER</source>
        <translation>Web proxy manual proxy server</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWOT_AUTO_ANSWER</source>
        <translation>Auto Answer Enabled</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWOT_CURRENT_LANGUAGE</source>
        <translation>Current language</translation>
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
        <source>APP_STRINGS_CASWSTB_GENERATE_DIAGNOSTICS_REPORT</source>
        <translation>Caswstb generate diagnostics report</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWSTB_SHOW_CONFERENCE_STATUS</source>
        <translation>Caswstb show conference status</translation>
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
        <source>APP_STRINGS_CASWST_USING_PROXY</source>
        <translation>Using TalvoProxy</translation>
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
        <source>APP_STRINGS_CASWST_USING_WEB_PROXY</source>
        <translation>Using Web Proxy</translation>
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
        <source>APP_STRINGS_CASWVTB_SETUP</source>
        <translation>Caswvtb setup</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWVT_ADVANCED</source>
        <translation>Advanced</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWVT_BEST_QUALITY</source>
        <translation>Best quality</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWVT_BEST_RESOLUTION</source>
        <translation>Best resolution</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWVT_BEST_SPEED</source>
        <translation>Best speed</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWVT_LIMITED_BANDWIDTH</source>
        <translation>Limited bandwidth</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWVT_VIDEO_PREFERENCES</source>
        <translation>Video preferences</translation>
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
        <source>APP_STRINGS_CD_CAMERA</source>
        <translation>Camera</translation>
    </message>
    <message>
        <source>APP_STRINGS_CD_DEFAULT_SYSTEM_DEVICE</source>
        <translation>Default System Device</translation>
    </message>
    <message>
        <source>APP_STRINGS_CD_MICROPHONE</source>
        <translation>Microphone</translation>
    </message>
    <message>
        <source>APP_STRINGS_CD_RING_TONE_DEVICE</source>
        <translation>Ring tone device</translation>
    </message>
    <message>
        <source>APP_STRINGS_CD_SPEAKER</source>
        <translation>Speaker</translation>
    </message>
    <message>
        <source>APP_STRINGS_ERROR_CONTACTING_TALVO_PORTAL</source>
        <translation>Error contacting TalvoPortal</translation>
    </message>
    <message>
        <source>APP_STRINGS_ERROR_MESSAGE_ROOMDISABLED</source>
        <translation>Message roomdisabled</translation>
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
        <source>APP_STRINGS_MAINTABS_MYCONTACTS</source>
        <translation>Maintabs mycontacts</translation>
    </message>
    <message>
        <source>APP_STRINGS_MMM_ABOUT</source>
        <translation>About</translation>
    </message>
    <message>
        <source>APP_STRINGS_MWBT_CONFERENCE_RECORDING</source>
        <translation>Conference recording</translation>
    </message>
    <message>
        <source>APP_STRINGS_MWBT_CONFERENCE_WEBCASTING</source>
        <translation>Conference webcasting</translation>
    </message>
    <message>
        <source>APP_STRINGS_MWBT_CONFIGURATION</source>
        <translation>Configuration</translation>
    </message>
    <message>
        <source>APP_STRINGS_MWBT_PREVIEW</source>
        <translation>Preview</translation>
    </message>
    <message>
        <source>APP_STRINGS_NO_CONNECTION</source>
        <translation>No connection to server. Check your network connectivity and network settings.</translation>
    </message>
    <message>
        <source>APP_STRINGS_OTHER_PARTY_HANGUP</source>
        <translation>Other party hangup</translation>
    </message>
    <message>
        <source>APP_STRINGS_PDB_CANCEL</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>APP_STRINGS_PD_UPGRADING_MESSAGE</source>
        <translation>Pd upgrading message</translation>
    </message>
    <message>
        <source>APP_STRINGS_PROGRESS_STARTINGUP</source>
        <translation>Starting up…</translation>
    </message>
    <message>
        <source>APP_STRINGS_ROOMDETAILS_PARTICIPANTS_IN_ROOM</source>
        <translation>Participants:</translation>
    </message>
    <message>
        <source>APP_STRINGS_ROOMDTLS_MY_ROOM</source>
        <translation>My Room</translation>
    </message>
    <message>
        <source>APP_STRINGS_ROOMDTLS_ROOMSETTINGS</source>
        <translation>Room Settings</translation>
    </message>
    <message>
        <source>APP_STRINGS_ROOMLINKS_REMOVE_MESSAGE</source>
        <translation>Are you sure you want to remove this link?  Contacts who had the previous link will no longer be able to access the room.</translation>
    </message>
    <message>
        <source>APP_STRINGS_ROOMLINK_INVALID_SO_CREATE</source>
        <translation>Your room does not have a link setup.Would you like one created?</translation>
    </message>
    <message>
        <source>APP_STRINGS_ROOMSTATUS_AVAILABLE</source>
        <translation>Available</translation>
    </message>
    <message>
        <source>APP_STRINGS_ROOMSTATUS_FULL</source>
        <translation>Full</translation>
    </message>
    <message>
        <source>APP_STRINGS_ROOMSTATUS_LOCKED</source>
        <translation>Locked</translation>
    </message>
    <message>
        <source>APP_STRINGS_ROOMSTATUS_OCCUPIED</source>
        <translation>Occupied</translation>
    </message>
    <message>
        <source>APP_STRINGS_ROOMSTATUS_PINPROTECTED</source>
        <translation>Pinprotected</translation>
    </message>
    <message>
        <source>APP_STRINGS_ROOMSTATUS_USERSINROOM</source>
        <translation>Participants in Room</translation>
    </message>
    <message>
        <source>APP_STRINGS_SC_SERVER_CERTIFICATE_VERIFICATION_FAILED</source>
        <translation>Sc server certificate verification failed</translation>
    </message>
    <message>
        <source>APP_STRINGS_SETTINGS_WEBPROXY_USERNAME_TITLE</source>
        <translation>Username</translation>
    </message>
    <message>
        <source>APP_STRINGS_TIM_CHECK_UPDATES</source>
        <translation>Check updates</translation>
    </message>
    <message>
        <source>APP_STRINGS_TIM_LOGIN</source>
        <translation>Log in</translation>
    </message>
    <message>
        <source>APP_STRINGS_TIM_LOGOUT</source>
        <translation>Logout</translation>
    </message>
    <message>
        <source>APP_STRINGS_TIM_START_MY_MEETING</source>
        <translation>Start my meeting</translation>
    </message>
    <message>
        <source>APP_STRINGS_UNABLE_TO_START</source>
        <translation>Unable to start TalvoDesktop, most likely because it&apos;s already running.</translation>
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
        <source>APP_STRINGS_UTW_CALL</source>
        <translation>Call</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CALL_CLICK_FOR_ACTIVE_ALARMS</source>
        <translation>Click to see active alarms</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CALL_H323_SIP_LABEL</source>
        <translation>Call a non-Talvo system</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CALL_MSG_ACTIVATE_CONF_FAILED</source>
        <translation>Unable to start a conference. Please check your TalvoProxy configuration or contact Customer Support.</translation>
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
        <source>APP_STRINGS_UTW_CALL_PRIVATE_CHAT_USER_OFFLINE</source>
        <translation>Private chat user offline</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CALL_ROOM_ANOTHER_PORTAL_LABEL</source>
        <translation>Join an external Talvo conference</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CALL_SHOW_GROUP_CHAT</source>
        <translation>Show Group Chat</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CALL_TB_TIP_ATTENDEES</source>
        <translation>Show Participants</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CALL_TB_TIP_CAMERA</source>
        <translation>Camera Privacy</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CALL_TB_TIP_CONFIGURATION</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CALL_TB_TIP_END_CONF</source>
        <translation>End Call</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CALL_TB_TIP_FULLSCREEN</source>
        <translation>Full Screen</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CALL_TB_TIP_LAYOUT</source>
        <translation>Change Layout</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CALL_TB_TIP_LECTURE_RAISE_HAND</source>
        <translation>Request permission to speak</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CALL_TB_TIP_LECTURE_UNRAISE_HAND</source>
        <translation>Dismiss request</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CALL_TB_TIP_MIC</source>
        <translation>Microphone Volume</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CALL_TB_TIP_PREVIEW</source>
        <translation>Change Self-view Options</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CALL_TB_TIP_SHARE</source>
        <translation>Start Sharing</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CALL_TB_TIP_SHARE_TOGGLE</source>
        <translation>Toggle Conference Shares</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CALL_TB_TIP_VOLUME</source>
        <translation>Speaker Volume</translation>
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
        <source>APP_STRINGS_UTW_CHAT_INDICATION_YOU</source>
        <translation>Chat indication you</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CONFERENCE</source>
        <translation>Conference</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CONF_NO_LONGER_IN_PRESENTER_MODE</source>
        <translation>All conference functions are now available</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CONF_PRESENTER_HAS_CHANGED</source>
        <translation>Conference presenter has changed</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CONF_PRESENTER_MODE</source>
        <translation>Conference is now in presenter mode</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CONF_WAITING_PRESENTER</source>
        <translation>Please wait for the conference to begin</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CONNECT</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CONNECT_TO_MEMBER</source>
        <translation>Connect to member</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CONNECT_TO_MEMBER_ROOM</source>
        <translation>Connect to [MEMBER]&apos;s {BOLD}Room{ENDBOLD}</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CONNECT_TO_YOUR_ROOM</source>
        <translation>Connect to your {BOLD}Room{ENDBOLD}</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CONNECT_WITH_MEMBER_DIRECTLY</source>
        <translation>Connect with [MEMBER] {BOLD}Directly{ENDBOLD}</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CONTACTS_TIP_ADD_X_TO_FAVS</source>
        <translation>Click to Add %1 to My Contacts</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CONTACTS_TIP_SEARCH_CONTACTS</source>
        <translation>Search Contacts</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CONTACT_EXTERNAL_STATUS</source>
        <translation>Contact external status</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CONTACT_LEGACY_STATUS</source>
        <translation>Contact legacy status</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CONTROLLER_MSG_SIGNED_OUT</source>
        <translation>You were logged out from the TalvoPortal</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_CONTROLLER_MSG_UP_TO_DATE</source>
        <translation>You are currently running the most up to date version of TalvoDesktop (%1)</translation>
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
        <source>APP_STRINGS_UTW_DOWNLOAD_NOT_SIGNED</source>
        <translation>Downloaded file (%1) is not signed</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_DO_NOT_SHOW_NEXT_TIME</source>
        <translation>Do not show next time</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_EMAIL_ADDRESS</source>
        <translation>Email Address</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_EXTENSION</source>
        <translation>Extension</translation>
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
        <source>APP_STRINGS_UTW_HEADER_FOR_EXTERNAL</source>
        <translation>No match found?</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_HEADER_FOR_EXTERNAL_CALL</source>
        <translation>Call externally:</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_INVALID_PIN</source>
        <translation>Invalid PIN</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_INVITE_BTN_TEXT</source>
        <translation>Invite</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_INVITE_OTHERS_BY_EMAIL</source>
        <translation>Invite by Email</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_INVITE_TITLE</source>
        <translation>Talvo Meeting Invitation</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_JOIN_MEETING_FAILED</source>
        <translation>Join meeting failed</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_JOIN_MEETING_FAILED_ROOM_LOCKED</source>
        <translation>Join meeting failed room locked</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_JOIN_MEETING_FAILED_ROOM_UNAVAILABLE</source>
        <translation>Join meeting failed room unavailable</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_JOIN_MEETING_FAILED_WRONG_PIN</source>
        <translation>Join meeting failed wrong pin</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_JOIN_ROOM_BY_EXTENSION</source>
        <translation>Join room by extension</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_KIOSK_DEVICE_LOST</source>
        <translation>Kiosk mode device %1 has been lost. Awaiting its recovery, you may select another device by clicking the button below.</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_LOCK_ROOM</source>
        <translation>Lock Room</translation>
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
        <source>APP_STRINGS_UTW_MICROPHONE_UNMUTED</source>
        <translation>Your microphone has been unmuted</translation>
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
        <source>APP_STRINGS_UTW_NONE</source>
        <translation>None</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_OLD_PORTAL</source>
        <translation>This TalvoPortal doesn&apos;t support this operation</translation>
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
        <source>APP_STRINGS_UTW_ROOM_EMPTY_OF_PARTICIPANTS</source>
        <translation>Your room is currently empty of participants</translation>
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
        <source>APP_STRINGS_UTW_ROOM_OWNER</source>
        <translation>Room Owner</translation>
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
        <source>APP_STRINGS_UTW_RUN_DOWNLOAD_MANUALLY</source>
        <translation>Please run the setup from</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_SCHEDULE_A_MEETING</source>
        <translation>Schedule a Meeting</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_SCHEDULE_A_MEETING_PROMPT</source>
        <translation>Schedule a meeting prompt</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_SEARCH_CONTACTS</source>
        <translation>Search Contacts</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_SEARCH_FOR_CONTACTS</source>
        <translation>Search Contacts</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_SEARCH_FOR_PARTICIPANTS</source>
        <translation>Search Participants</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_SELECT_SCREEN_TO_SHARE</source>
        <translation>Please select a screen to share</translation>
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
        <source>APP_STRINGS_UTW_STATUS</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_STATUS_AVAILABLE</source>
        <translation>Status available</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_STATUS_BUSY</source>
        <translation>Busy</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_STATUS_OFFLINE</source>
        <translation>Status offline</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_STRING_NOT_AVAILABLE</source>
        <translation>Not Available</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_TENANT</source>
        <translation>Tenant</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_TIM_MANAGE_ACCOUNT</source>
        <translation>Manage account</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_TOO_MANY_RESULTS</source>
        <translation>Too many search results. First %1 shown</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_UNLOCK_ROOM</source>
        <translation>Unlock Room</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_UPGRADE_AVAILABLE_1</source>
        <translation>An updated TalvoDesktop %1</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_UPGRADE_AVAILABLE_2</source>
        <translation>is available. Would you like to install it?</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_UPGRADE_CURRENT_VERSION</source>
        <translation>Current Version - </translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_UPGRADE_DONOT_SHOW_AGAIN</source>
        <translation>Do not show again for this version</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_UPGRADE_INSTALL</source>
        <translation>Install</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_UPGRADE_NOT_NOW</source>
        <translation>Not Now</translation>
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
        <source>APP_STRINGS_UTW_YOU_ARE_NOW_SHARING</source>
        <translation>You are now sharing your screen</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_ABORT_CALL</source>
        <translation>Zov abort call</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_ALL_MISSED_CALLS</source>
        <translation>Missed calls</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_ALWAYS_ADD_PIN</source>
        <translation>Zov always add pin</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_CALL_CHAT_SAY_SOMETHING</source>
        <translation>Send a message</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_CALL_MENU_DISPLAY</source>
        <translation>Display %1</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_CALL_PRIVATE_CHAT_USER_OFFLINE</source>
        <translation>%1 (offline)</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_CALL_PRIVATE_CHAT_WITH</source>
        <translation>Zov call private chat with</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_CALL_TB_TIP_LECTURE_RAISE_HAND</source>
        <translation>Request permission to speak</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_CALL_TB_TIP_LECTURE_UNRAISE_HAND</source>
        <translation>Dismiss request</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_CONFIGURATION_STRING_CALL_FROM</source>
        <translation>Zov configuration string call from</translation>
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
        <source>APP_STRINGS_ZOV_CONFIGURATION_STRING_PLAYBACK</source>
        <translation>Zov configuration string playback</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_CONFIGURATION_STRING_RECORD</source>
        <translation>Zov configuration string record</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_CONFIGURATION_STRING_WEB_PROXY_CREDENTIALS</source>
        <translation>Zov configuration string web proxy credentials</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_CONFIGURE_AUDIO_DEVICES</source>
        <translation>Zov configure audio devices</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_CONTACTS_MSG_CALL_NO_RESPONSE</source>
        <translation>Zov contacts msg call no response</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_CREATE_SCHEDULED_ROOM_SETTING</source>
        <translation>Zov create scheduled room setting</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_DETAILS</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_DO_NOT_SHOW_NEXT_TIME</source>
        <translation>Zov do not show next time</translation>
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
        <source>APP_STRINGS_ZOV_INVITE_TITLE</source>
        <translation>Talvo Meeting Invitation</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_JOIN_MEETING_FAILED</source>
        <translation>Zov join meeting failed</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_JOIN_MEETING_FAILED_ROOM_LOCKED</source>
        <translation>Zov join meeting failed room locked</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_JOIN_MEETING_FAILED_ROOM_UNAVAILABLE</source>
        <translation>Zov join meeting failed room unavailable</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_JOIN_MEETING_FAILED_WRONG_PIN</source>
        <translation>Zov join meeting failed wrong pin</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_KIOSK_DEVICE_LOST</source>
        <translation>Kiosk mode device %1 has been lost. Awaiting its recovery, you may select another device by clicking the button below.</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_LOGIN_CONFERENCING_SERVER</source>
        <translation>TalvoPortal:</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_NETWORK_LOSS_WARNING</source>
        <translation>Zov network loss warning</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_OLD_PORTAL</source>
        <translation>This TalvoPortal doesn&apos;t support this operation</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_PERSONAL_MEETING_ROOM_SETTING</source>
        <translation>Your personal Talvo room information will be used for each meeting invitation</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_RESTART_SPEAKER</source>
        <translation>Zov restart speaker</translation>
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
        <source>APP_STRINGS_ZOV_SCHEDULE_A_MEETING_PROMPT</source>
        <translation>Zov schedule a meeting prompt</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_SCHEDULE_MEETING_SETTINGS_TITLE</source>
        <translation>Zov schedule meeting settings title</translation>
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
        <source>APP_STRINGS_ZOV_UNDO_BUTTON</source>
        <translation>Zov undo button</translation>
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
        <source>APP_STRINGS_ZOV_YOU_ARE_NOW_SHARING</source>
        <translation>You are now sharing your screen</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZOV_SELECT_SCREEN_TO_SHARE</source>
        <translation>Please select a screen to share</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_STATUS_MSG_VIDEO_ERROR</source>
        <translation>Video could not be started because of an internal error.</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_STATUS_MSG_BAD_STUN_SERVER</source>
        <translation>The media server could not be reached: the address translation server did not answer.</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_STATUS_MSG_NO_NETWORK</source>
        <translation>No network connection is available.</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_STATUS_MSG_MEDIA_CONNECTION</source>
        <translation>The media connection could not be opened.</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_STATUS_MSG_DEVICE_LOST</source>
        <translation>The device %1 was lost; %2 is used instead.</translation>
    </message>
    <message>
        <source>APP_STRINGS_UTW_STATUS_MSG_DEVICE_LOST_NO_ALTERNATIVE</source>
        <translation>The device %1 was lost and no other device can take its place.</translation>
    </message>
</context>
</TS>
