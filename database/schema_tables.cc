// Table definitions of the common and the user database. The column order is part of the file
// format: whole rows are inserted by position and copied with "select *".
#include <array>

#include "database/schema.h"

namespace {

// Every column definition is the text written after the column name in the create statement, so
// these four strings are the whole declared type and constraint of a column. With "not null", an
// insert that leaves such a column out or gives it NULL fails. With "integer primary key", the
// column is SQLite's rowid alias, so the "NULL" default of a row lets SQLite pick the next rowid.
constexpr const char* kText = "text not null";
constexpr const char* kInt = "int not null";
constexpr const char* kBlob = "blob not null";
constexpr const char* kRowId = "integer primary key";

// N comes from the array's own type, so a table's column count cannot drift from its column list.
// The TableDef keeps only a pointer into the array, so the array must outlive it; every array
// passed here is a namespace-scope constexpr object with static storage duration.
template <size_t N>
constexpr TableDef MakeTable(const char* name, const std::array<ColumnDef, N>& columns,
                             const char* constraint) {
    // Because this is constexpr and every argument is constant, each TableDef built from it at
    // namespace scope is constant-initialized. It is therefore ready before any dynamic
    // initializer in another file reads it.
    return TableDef{name, columns.data(), N, constraint};
}

// The default row of login_settings gives one SQL literal per column, in this order. Its last 14
// columns, int_debugging_type through str_station_number, are exactly kLoginSettingsAddedColumns
// in the same order. Appending that list to an older 14-column table gives the same 28-column
// positions that rows are inserted and copied by.
constexpr std::array<ColumnDef, 28> kLoginSettingsColumns = {{
    {"_id", kRowId, "NULL"},
    {"str_user_id", kText, "''"},
    {"str_user_pw", kText, "''"},
    {"bool_auto_login", kInt, "0"},
    {"int_license_type", kInt, "0"},
    {"str_server_ip", kText, "''"},
    {"int_call_control", kInt, "0"},
    {"str_control_number", kText, "''"},
    {"str_control_pw", kText, "''"},
    {"bool_use_linked_pair", kInt, "0"},
    {"str_language", kText, "'ENG'"},
    {"bool_auto_start", kInt, "0"},
    {"int_debugging_level", kInt, "0"},
    {"str_program_version", kText, "'R6.1.5'"},
    {"int_debugging_type", kInt, "0"},
    {"str_debugging_ip", kText, "''"},
    {"str_debugging_port", kText, "'7890'"},
    {"bool_debugging_sip", kInt, "0"},
    {"bool_debugging_javascript", kInt, "0"},
    {"bool_debugging_media", kInt, "0"},
    {"int_login_type", kInt, "0"},
    {"int_max_conv", kInt, "1000"},
    {"int_max_conv_log", kInt, "1000000"},
    {"str_pbx_login_only_ip", kText, "''"},
    {"str_pbx_login_only_stn", kText, "''"},
    {"strary_ccm_ip", kText, "''"},
    {"str_lcm_ip", kText, "''"},
    {"str_station_number", kText, "''"},
}};

// A null default marks a table without a default row. The last three columns, strary_ccm_ip,
// str_lcm_ip and str_station_number, match kMultiLoginProfilesAddedColumns in order, so a migrated
// table ends in the same positions as a new one.
constexpr std::array<ColumnDef, 10> kMultiLoginProfilesColumns = {{
    {"str_user_id", kText, nullptr},
    {"int_license_type", kInt, nullptr},
    {"str_server_ip", kText, nullptr},
    {"int_call_control", kInt, nullptr},
    {"str_control_number", kText, nullptr},
    {"str_control_pw", kText, nullptr},
    {"bool_use_linked_pair", kInt, nullptr},
    {"strary_ccm_ip", kText, nullptr},
    {"str_lcm_ip", kText, nullptr},
    {"str_station_number", kText, nullptr},
}};

// The key of organization_info is str_department_key, which the table constraint below makes
// unique. A second row with the same key fails on a plain insert.
constexpr std::array<ColumnDef, 4> kOrganizationInfoColumns = {{
    {"str_department_key", kText, nullptr},
    {"str_parent_key", kText, nullptr},
    {"str_office_department", kText, nullptr},
    {"str_department_order", kText, nullptr},
}};

// str_group_key is unique through the table constraint; str_group_name carries no constraint.
constexpr std::array<ColumnDef, 2> kGroupInfoColumns = {{
    {"str_group_name", kText, nullptr},
    {"str_group_key", kText, nullptr},
}};

// The my_login_info layout is 42 original columns (from _id to int_dialing_type), then the 26
// columns of kMyLoginInfoAddedColumns from str_co_code to str_user_name, then
// bool_enable_call_recording. That gives 42 + 26 + 1 = 69. Migration appends in that order so
// older tables end up with these positions.
constexpr std::array<ColumnDef, 69> kMyLoginInfoColumns = {{
    {"_id", kRowId, "NULL"},
    {"int_organization_seq", kInt, "-1"},
    {"int_all_user_seq", kInt, "-1"},
    {"int_selected_forward_log_id", kInt, "-1"},
    {"str_im_status", kText, "'1'"},
    {"bool_forward_set_to_my_mobile", kInt, "'0'"},
    {"str_program_version", kText, "'R6.1.5'"},
    {"str_picture_data", kText, "''"},
    {"str_today_message", kText, "''"},
    {"int_contact_icon_type", kInt, "1"},
    {"int_contact_sort_type", kInt, "1"},
    {"int_contact_view_type", kInt, "1"},
    {"str_file_path", kText, "''"},
    {"str_picture_path", kText, "''"},
    {"str_voicemail_path", kText, "''"},
    {"str_record_path", kText, "''"},
    {"int_new_msg_noti_type", kInt, "1"},
    {"int_icm_call_noti_type", kInt, "1"},
    {"int_icm_call_noti_sound", kInt, "1"},
    {"int_voice_codec", kInt, "1"},
    {"str_selected_vm", kText, "'0'"},
    {"int_echo_cancel_type", kInt, "1"},
    {"int_noise_suppression_type", "not null", "1"},
    {"int_gain_modifier_db_type", kInt, "2"},
    {"int_tx_gain_type", kInt, "0"},
    {"int_rx_gain_type", kInt, "0"},
    {"int_comport_noise", kInt, "0"},
    {"str_ex_id", kText, "''"},
    {"str_ex_pw", kText, "''"},
    {"bool_use_ldap", kInt, "0"},
    {"bool_use_speed_dial", kInt, "1"},
    {"str_selected_ldap_server", kText, "''"},
    {"str_ldap_id", kText, "''"},
    {"str_ldap_pw", kText, "''"},
    {"str_voice_input_device_name", kText, "''"},
    {"str_voice_output_device_name", kText, "''"},
    {"str_ring_output_device_name", kText, "''"},
    {"int_voice_input_vol", kInt, "3"},
    {"int_voice_output_vol", kInt, "3"},
    {"int_ring_output_vol", kInt, "6"},
    {"str_picture_company_logo", kBlob, "''"},
    {"int_dialing_type", kInt, "1"},
    {"str_co_code", kText, "''"},
    {"str_nation_code", kText, "''"},
    {"str_area_code", kText, "''"},
    {"str_pbx_code", kText, "''"},
    {"str_long_distance_code", kText, "''"},
    {"str_international_code", kText, "''"},
    {"bool_use_add_zero", kInt, "0"},
    {"str_filter1_code", kText, "''"},
    {"str_filter2_code", kText, "''"},
    {"str_filter3_code", kText, "''"},
    {"str_insert_number", kText, "''"},
    {"bool_use_area_code", kInt, "0"},
    {"bool_use_non_std", kInt, "0"},
    {"bool_use_prefix", kInt, "0"},
    {"strary_prefix_digits", kText, "''"},
    {"bool_use_co_ext_length", kInt, "1"},
    {"int_length_co_ext", kInt, "6"},
    {"int_station_ring_sound", kInt, "1"},
    {"int_co_ring_sound", kInt, "2"},
    {"str_user_selected_station_ring_file_path", kText, "''"},
    {"str_user_selected_co_ring_file_path", kText, "''"},
    {"bool_show_call_memo_and_user_list", kInt, "1"},
    {"str_last_call_log_datetime", kText, "''"},
    {"str_last_sms_log_datetime", kText, "''"},
    {"str_last_sms_log_content", kText, "''"},
    {"str_user_name", kText, "''"},
    {"bool_enable_call_recording", kInt, "0"},
}};

// forward_log_info has no table constraint, so repeated rows are kept as inserted.
constexpr std::array<ColumnDef, 7> kForwardLogInfoColumns = {{
    {"bool_is_contact_member", kInt, nullptr},
    {"str_user_key", kText, nullptr},
    {"int_number_type", kInt, nullptr},
    {"str_user_number", kText, nullptr},
    {"int_forward_type", kInt, nullptr},
    {"int_forward_log_id", kInt, nullptr},
    {"str_display_name", kText, nullptr},
}};

// Each all_user_info row is keyed by str_user_key, which the table constraint makes unique. The 54
// positions here are the ones whole-row inserts and "select *" copies rely on, so a new column
// goes at the end.
constexpr std::array<ColumnDef, 54> kAllUserInfoColumns = {{
    {"int_zor_user", kInt, nullptr},
    {"int_user_type", kInt, nullptr},
    {"str_owner_key", kText, nullptr},
    {"str_user_key", kText, nullptr},
    {"int_group_id", kInt, nullptr},
    {"str_group_name", kText, nullptr},
    {"str_user_id", kText, nullptr},
    {"str_first_name", kText, nullptr},
    {"str_middle_name", kText, nullptr},
    {"str_last_name", kText, nullptr},
    {"str_nick_name", kText, nullptr},
    {"str_desk_phone1", kText, nullptr},
    {"str_desk_phone2", kText, nullptr},
    {"str_desk_phone3", kText, nullptr},
    {"int_master_desktop_phone", kInt, nullptr},
    {"str_cellular_phone", kText, nullptr},
    {"str_email_address1", kText, nullptr},
    {"str_home_telephone", kText, nullptr},
    {"str_home_address", kText, nullptr},
    {"str_office_name", kText, nullptr},
    {"str_office_department", kText, nullptr},
    {"str_office_telephone", kText, nullptr},
    {"str_office_fax", kText, nullptr},
    {"str_office_address", kText, nullptr},
    {"int_pbx_system_key", kInt, nullptr},
    {"int_picture_index", kInt, nullptr},
    {"str_homepage_url", kText, nullptr},
    {"bool_registered", kInt, nullptr},
    {"str_custom_value", kText, nullptr},
    {"str_today_user_message", kText, nullptr},
    {"str_desktop_phone1_dgt", kText, nullptr},
    {"str_desktop_phone2_dgt", kText, nullptr},
    {"str_desktop_phone3_dgt", kText, nullptr},
    {"str_office_telephone_dgt", kText, nullptr},
    {"str_cellular_phone_dgt", kText, nullptr},
    {"str_home_telephone_dgt", kText, nullptr},
    {"int_schedule_status", kInt, nullptr},
    {"str_timezone_region", kText, nullptr},
    {"int_timezone_offset", kInt, nullptr},
    {"bool_timezone_daylightsaving_use", kInt, nullptr},
    {"bool_monitoring_allow", kInt, nullptr},
    {"int_position_key", kInt, nullptr},
    {"int_position_priority", kInt, nullptr},
    {"str_tenant_prefix", kText, nullptr},
    {"str_im_status", kInt, nullptr},
    {"str_phone_status", kInt, nullptr},
    {"str_video_status", kInt, nullptr},
    {"str_position_name", kText, nullptr},
    {"str_official_title", kText, nullptr},
    {"str_picture_hash", kText, nullptr},
    {"int_display_order", kInt, nullptr},
    {"int_department_key", kInt, nullptr},
    {"bool_is_contact_member", kInt, nullptr},
    {"str_picture_data", kBlob, nullptr},
}};

// int_conv_id identifies a conversation. Both its column definition and the table constraint below
// make it unique. int_action_number, the last column, is the one kConversationInfoAddedColumns
// appends to older tables.
constexpr std::array<ColumnDef, 15> kConversationInfoColumns = {{
    {"int_conv_id", "int not null unique", nullptr},
    {"int_conv_type", kInt, nullptr},
    {"int_conv_direction", kInt, nullptr},
    {"str_conv_name", kText, nullptr},
    {"str_conv_datetime", kText, nullptr},
    {"strary_conv_members_number", kText, nullptr},
    {"strary_conv_members_userkey", kText, nullptr},
    {"str_conv_content", kText, nullptr},
    {"int_new", kInt, nullptr},
    {"str_creator_key", kText, nullptr},
    {"str_session_key", kText, nullptr},
    {"str_conv_member_number", kText, nullptr},
    {"str_conv_member_userkey", kText, nullptr},
    {"bool_is_group", kInt, nullptr},
    {"int_action_number", kInt, nullptr},
}};

// With "autoincrement", SQLite never reuses the rowid of a deleted log row, so _id only grows. The
// last two columns, int_action_number and str_session_key, are kConversationLogInfoAddedColumns in
// that order.
constexpr std::array<ColumnDef, 21> kConversationLogInfoColumns = {{
    {"_id", "integer primary key autoincrement", nullptr},
    {"int_conv_order", kInt, nullptr},
    {"int_conv_id", kInt, nullptr},
    {"int_conv_log_type", kInt, nullptr},
    {"int_conv_log_direction", kInt, nullptr},
    {"str_conv_log_datetime", kText, nullptr},
    {"str_conv_log_content", kText, nullptr},
    {"bool_conv_log_download", kInt, nullptr},
    {"str_conv_log_duration", kText, nullptr},
    {"bool_conv_log_new", kInt, nullptr},
    {"int_action_type", kInt, nullptr},
    {"int_unique_id", kInt, nullptr},
    {"str_file_name", kText, nullptr},
    {"str_conv_name", kText, nullptr},
    {"strary_conv_members_number", kText, nullptr},
    {"strary_conv_members_userkey", kText, nullptr},
    {"str_conv_member_number", kText, nullptr},
    {"str_conv_member_userkey", kText, nullptr},
    {"bool_is_group", kInt, nullptr},
    {"int_action_number", kInt, nullptr},
    {"str_session_key", kText, nullptr},
}};

// call_memo_info has no table constraint, so the same memo id may occur in several rows.
constexpr std::array<ColumnDef, 4> kCallMemoInfoColumns = {{
    {"int_call_memo_id", kInt, nullptr},
    {"int_conv_id", kInt, nullptr},
    {"str_datetime", kText, nullptr},
    {"str_content", kText, nullptr},
}};

// The strary_ columns of an SMS log row hold lists stored as text, one per member attribute.
constexpr std::array<ColumnDef, 8> kSmsLogInfoColumns = {{
    {"int_sms_id", kInt, nullptr},
    {"str_conv_datetime", kText, nullptr},
    {"str_sms_content", kText, nullptr},
    {"strary_sms_members_number", kText, nullptr},
    {"strary_sms_members_userkey", kText, nullptr},
    {"strary_sms_members_type", kText, nullptr},
    {"strary_sms_members_result", kText, nullptr},
    {"strary_sms_members_name", kText, nullptr},
}};

// int_trans_num is declared "intnot null": its type is "intnot" and it accepts NULL.
constexpr std::array<ColumnDef, 6> kTransferLogInfoColumns = {{
    {"int_transfer_log_id", kInt, nullptr},
    {"str_first_name", kText, nullptr},
    {"str_user_number", kText, nullptr},
    {"str_user_key", kText, nullptr},
    {"int_trans_num", "intnot null", nullptr},
    {"str_picture_data", kBlob, nullptr},
}};

// picture_data_info keeps at most one row per str_user_key because of its table constraint.
constexpr std::array<ColumnDef, 4> kPictureDataInfoColumns = {{
    {"str_user_key", kText, nullptr},
    {"int_picture_index", kInt, nullptr},
    {"str_picture_hash", kText, nullptr},
    {"str_picture_data", kBlob, nullptr},
}};

// Admin messages are unique by their datetime text, so two messages with the same datetime cannot
// both be inserted plainly.
constexpr std::array<ColumnDef, 3> kReceivedAdminMsgColumns = {{
    {"str_admin_msg_datetime", kText, nullptr},
    {"str_admin_msg_title", kText, nullptr},
    {"str_admin_msg_content", kText, nullptr},
}};

// redial_info keeps at most one row per str_number through its table constraint.
constexpr std::array<ColumnDef, 15> kRedialInfoColumns = {{
    {"str_date_time_1", kText, nullptr},
    {"str_number", kText, nullptr},
    {"str_name", kText, nullptr},
    {"int_asc_port", kInt, nullptr},
    {"int_asc_co", kInt, nullptr},
    {"int_direction", kInt, nullptr},
    {"int_unanswer", kInt, nullptr},
    {"int_callback_done", kInt, nullptr},
    {"int_call_type", kInt, nullptr},
    {"int_ext_type", kInt, nullptr},
    {"int_int_type", kInt, nullptr},
    {"int_display_sec", kInt, nullptr},
    {"int_absence_reason", kInt, nullptr},
    {"int_read_confirm", kInt, nullptr},
    {"str_date_time2", kText, nullptr},
}};

// Added columns carry only a bare type and a default, with no "not null". When a column is added,
// the rows already in an older table read the given default for it. For example, an existing
// login_settings row reads 1000 for int_max_conv after migration.
constexpr std::array<AddedColumnDef, 14> kLoginSettingsAddedColumns = {{
    {"login_settings", "int_debugging_type", "int", "0"},
    {"login_settings", "str_debugging_ip", "text", "''"},
    {"login_settings", "str_debugging_port", "text", "'7890'"},
    {"login_settings", "bool_debugging_sip", "int", "0"},
    {"login_settings", "bool_debugging_javascript", "int", "0"},
    {"login_settings", "bool_debugging_media", "int", "0"},
    {"login_settings", "int_login_type", "int", "0"},
    {"login_settings", "int_max_conv", "int", "1000"},
    {"login_settings", "int_max_conv_log", "int", "1000000"},
    {"login_settings", "str_pbx_login_only_ip", "int", "''"},
    {"login_settings", "str_pbx_login_only_stn", "int", "''"},
    {"login_settings", "strary_ccm_ip", "text", "''"},
    {"login_settings", "str_lcm_ip", "text", "''"},
    {"login_settings", "str_station_number", "text", "''"},
}};

// These three columns, in this order, bring an older multi_login_profiles table to the ten
// positions of kMultiLoginProfilesColumns.
constexpr std::array<AddedColumnDef, 3> kMultiLoginProfilesAddedColumns = {{
    {"multi_login_profiles", "strary_ccm_ip", "text", "''"},
    {"multi_login_profiles", "str_lcm_ip", "text", "''"},
    {"multi_login_profiles", "str_station_number", "text", "''"},
}};

// These 26 entries bring an older my_login_info table from 42 to 68 columns.
// bool_enable_call_recording, the 69th, is the separate kEnableCallRecordingAdded.
constexpr std::array<AddedColumnDef, 26> kMyLoginInfoAddedColumns = {{
    {"my_login_info", "str_co_code", "text", "''"},
    {"my_login_info", "str_nation_code", "text", "''"},
    {"my_login_info", "str_area_code", "text", "''"},
    {"my_login_info", "str_pbx_code", "text", "''"},
    {"my_login_info", "str_long_distance_code", "text", "''"},
    {"my_login_info", "str_international_code", "text", "''"},
    {"my_login_info", "bool_use_add_zero", "int", "0"},
    {"my_login_info", "str_filter1_code", "text", "''"},
    {"my_login_info", "str_filter2_code", "text", "''"},
    {"my_login_info", "str_filter3_code", "text", "''"},
    {"my_login_info", "str_insert_number", "text", "''"},
    {"my_login_info", "bool_use_area_code", "int", "0"},
    {"my_login_info", "bool_use_non_std", "int", "0"},
    {"my_login_info", "bool_use_prefix", "int", "0"},
    {"my_login_info", "strary_prefix_digits", "text", "''"},
    {"my_login_info", "bool_use_co_ext_length", "int", "0"},
    {"my_login_info", "int_length_co_ext", "int", "7"},
    {"my_login_info", "int_station_ring_sound", "int", "1"},
    {"my_login_info", "int_co_ring_sound", "int", "2"},
    {"my_login_info", "str_user_selected_station_ring_file_path", "text", "''"},
    {"my_login_info", "str_user_selected_co_ring_file_path", "text", "''"},
    {"my_login_info", "bool_show_call_memo_and_user_list", "int", "1"},
    {"my_login_info", "str_last_call_log_datetime", "text", "''"},
    {"my_login_info", "str_last_sms_log_datetime", "text", "''"},
    {"my_login_info", "str_last_sms_log_content", "text", "''"},
    {"my_login_info", "str_user_name", "text", "''"},
}};

// Older conversation_info rows receive -1 for int_action_number.
constexpr std::array<AddedColumnDef, 1> kConversationInfoAddedColumns = {{
    {"conversation_info", "int_action_number", "int", "-1"},
}};

// Older conversation_log_info rows receive -1 for int_action_number and an empty text for
// str_session_key, appended in that order.
constexpr std::array<AddedColumnDef, 2> kConversationLogInfoAddedColumns = {{
    {"conversation_log_info", "int_action_number", "int", "-1"},
    {"conversation_log_info", "str_session_key", "text", "''"},
}};

}  // namespace

// The constraint string, when not null, is the table constraint of the create statement. The user
// database tables follow.
const TableDef kOrganizationInfoTable =
    MakeTable("organization_info", kOrganizationInfoColumns, "unique (str_department_key)");
const TableDef kGroupInfoTable = MakeTable("group_info", kGroupInfoColumns, "unique (str_group_key)");
const TableDef kForwardLogInfoTable = MakeTable("forward_log_info", kForwardLogInfoColumns, nullptr);
const TableDef kAllUserInfoTable = MakeTable("all_user_info", kAllUserInfoColumns, "unique (str_user_key)");
const TableDef kCallMemoInfoTable = MakeTable("call_memo_info", kCallMemoInfoColumns, nullptr);
const TableDef kSmsLogInfoTable = MakeTable("sms_log_info", kSmsLogInfoColumns, nullptr);
const TableDef kTransferLogInfoTable = MakeTable("transfer_log_info", kTransferLogInfoColumns, nullptr);
const TableDef kPictureDataInfoTable =
    MakeTable("picture_data_info", kPictureDataInfoColumns, "unique (str_user_key)");
const TableDef kReceivedAdminMsgTable =
    MakeTable("received_admin_msg", kReceivedAdminMsgColumns, "unique (str_admin_msg_datetime)");

// The two tables of the common database follow; only login_settings has defaults for its row.
const TableDef kLoginSettingsTable = MakeTable("login_settings", kLoginSettingsColumns, nullptr);
// With a constraint over two columns, one profile is kept per pair of user id and server address;
// the same user id may occur for different servers.
const TableDef kMultiLoginProfilesTable = MakeTable("multi_login_profiles", kMultiLoginProfilesColumns,
                                                    "unique (str_user_id, str_server_ip)");
const TableDef kMyLoginInfoTable = MakeTable("my_login_info", kMyLoginInfoColumns, nullptr);
const TableDef kConversationInfoTable =
    MakeTable("conversation_info", kConversationInfoColumns, "unique (int_conv_id)");
const TableDef kConversationLogInfoTable =
    MakeTable("conversation_log_info", kConversationLogInfoColumns, nullptr);
const TableDef kRedialInfoTable = MakeTable("redial_info", kRedialInfoColumns, "unique (str_number)");

// Each list points into a namespace-scope array and takes its count from that array, so the list
// and its entries stay valid for the whole process.
const AddedColumnList kLoginSettingsAdded{kLoginSettingsAddedColumns.data(), kLoginSettingsAddedColumns.size()};
const AddedColumnList kMultiLoginProfilesAdded{kMultiLoginProfilesAddedColumns.data(),
                                               kMultiLoginProfilesAddedColumns.size()};
const AddedColumnList kMyLoginInfoAdded{kMyLoginInfoAddedColumns.data(), kMyLoginInfoAddedColumns.size()};
// This column has its own definition rather than a place in kMyLoginInfoAdded, so it is applied on
// its own, after those 26.
const AddedColumnDef kEnableCallRecordingAdded{"my_login_info", "bool_enable_call_recording", "int", "0"};
const AddedColumnList kConversationInfoAdded{kConversationInfoAddedColumns.data(),
                                             kConversationInfoAddedColumns.size()};
const AddedColumnList kConversationLogInfoAdded{kConversationLogInfoAddedColumns.data(),
                                                kConversationLogInfoAddedColumns.size()};

namespace {

// The order of this array is the order of creation and copy for the common database:
// login_settings, then multi_login_profiles.
const std::array<const TableDef*, 2> kCommonTables = {&kLoginSettingsTable, &kMultiLoginProfilesTable};
// These 13 tables make up the user database, created and copied in this order.
const std::array<const TableDef*, 13> kUserTables = {
    &kOrganizationInfoTable, &kGroupInfoTable,       &kMyLoginInfoTable,        &kForwardLogInfoTable,
    &kAllUserInfoTable,      &kConversationInfoTable, &kConversationLogInfoTable, &kCallMemoInfoTable,
    &kSmsLogInfoTable,       &kTransferLogInfoTable,  &kPictureDataInfoTable,   &kReceivedAdminMsgTable,
    &kRedialInfoTable};

}  // namespace

// The count comes back through the reference and the table pointers through the return value. The
// array has static storage, so the pointer stays valid for the process's lifetime.
const TableDef* const* CommonTables(size_t& count) {
    count = kCommonTables.size();
    return kCommonTables.data();
}

// Same contract as CommonTables, for the 13 user database tables.
const TableDef* const* UserTables(size_t& count) {
    count = kUserTables.size();
    return kUserTables.data();
}
