// Symbol spellings that more than one interface library needs, written once.
#ifndef BRIVEL_MSGS_NAMES_H_
#define BRIVEL_MSGS_NAMES_H_

// The entry point a concrete type support (prefix rosidl_typesupport_fastrtps_c, ..._cpp,
// rosidl_typesupport_introspection_c, ..._cpp) exports for a type, as a string: the runtime's
// lookup resolves it by name in the library it loads.
#define BRIVEL_MESSAGE_ENTRY(prefix, kind, Type) \
  #prefix "__get_message_type_support_handle__brivel_msgs__" #kind "__" #Type
#define BRIVEL_SERVICE_ENTRY(prefix, Srv) \
  #prefix "__get_service_type_support_handle__brivel_msgs__srv__" #Srv

#endif  // BRIVEL_MSGS_NAMES_H_
