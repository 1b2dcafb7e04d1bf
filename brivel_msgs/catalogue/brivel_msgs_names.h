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

// The C dispatch getter of a type (family message or service; stem brivel_msgs__<kind>__<Type>).
#define BRIVEL_C_GETTER(family, stem) rosidl_typesupport_c__get_##family##_type_support_handle__##stem

#ifdef __cplusplus
#define BRIVEL_EXTERN_C extern "C"
#else
#define BRIVEL_EXTERN_C
#endif

// The type hash, description and description-sources functions the package's message-structure
// library defines for a type, declared with the very types of the handle fields they go into
// (handle_type rosidl_message_type_support_t or rosidl_service_type_support_t), and the three
// of them as a handle's last fields, in the record's order.
#define BRIVEL_DECLARE_TYPE_FUNCTIONS(stem, handle_type) \
  BRIVEL_EXTERN_C const rosidl_type_hash_t * stem##__get_type_hash(const handle_type *); \
  BRIVEL_EXTERN_C const rosidl_runtime_c__type_description__TypeDescription * \
  stem##__get_type_description(const handle_type *); \
  BRIVEL_EXTERN_C const rosidl_runtime_c__type_description__TypeSource__Sequence * \
  stem##__get_type_description_sources(const handle_type *);
#define BRIVEL_TYPE_FUNCTIONS(stem) \
  stem##__get_type_hash, stem##__get_type_description, stem##__get_type_description_sources

#endif  // BRIVEL_MSGS_NAMES_H_
