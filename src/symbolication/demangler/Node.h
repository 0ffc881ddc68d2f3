/*
 * Declares the parse tree of a demangled name: a NodeKind for each node's role, a Node holding
 * kind, text, a number, child pointers and a height, and a NodeArena that owns every Node of one
 * demangling. Nodes come only from NodeArena::make, which returns null once the node budget is
 * spent, and are linked through NodeArena::add, which updates heights and refuses links past
 * kMaxHeight. Code that walks the tree can rely on that height bound. The param_kind constants
 * encode what a function-signature specialisation did to one parameter.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace symbolication::demangling {

// The parse tree of a mangled name. The parser builds it, the printer turns it into text.
enum class NodeKind : std::uint8_t {
    // Top level and attributes
    Global,
    Suffix,
    ObjCAttribute,
    NonObjCAttribute,
    DynamicAttribute,
    DirectMethodReferenceAttribute,
    VTableAttribute,
    // Specialisations
    GenericSpecialization,
    GenericSpecializationNotReAbstracted,
    GenericSpecializationParam,
    FunctionSignatureSpecialization,
    FunctionSignatureSpecializationParam,
    FunctionSignatureSpecializationParamKind,
    FunctionSignatureSpecializationParamPayload,
    SpecializationPassID,
    SpecializationIsFragile,
    // Metadata, witnesses and thunks
    TypeMetadata,
    GenericTypeMetadataPattern,
    TypeMetadataAccessFunction,
    TypeMetadataLazyCache,
    Metaclass,
    NominalTypeDescriptor,
    FullTypeMetadata,
    ProtocolDescriptor,
    PartialApplyForwarder,
    PartialApplyObjCForwarder,
    TypeMangling,
    ValueWitness,
    ValueWitnessTable,
    FieldOffset,
    Directness,
    ProtocolWitnessTable,
    GenericProtocolWitnessTable,
    GenericProtocolWitnessTableInstantiationFunction,
    LazyProtocolWitnessTableAccessor,
    LazyProtocolWitnessTableCacheVariable,
    ProtocolWitnessTableAccessor,
    AssociatedTypeMetadataAccessor,
    AssociatedTypeWitnessTableAccessor,
    ProtocolConformance,
    ProtocolWitness,
    ReabstractionThunk,
    ReabstractionThunkHelper,
    // Entities
    Function,
    Variable,
    Subscript,
    Initializer,
    DefaultArgumentInitializer,
    Allocator,
    Constructor,
    Destructor,
    Deallocator,
    IVarInitializer,
    IVarDestroyer,
    ExplicitClosure,
    ImplicitClosure,
    Getter,
    Setter,
    GlobalGetter,
    MaterializeForSet,
    WillSet,
    DidSet,
    OwningAddressor,
    OwningMutableAddressor,
    NativeOwningAddressor,
    NativeOwningMutableAddressor,
    NativePinningAddressor,
    NativePinningMutableAddressor,
    UnsafeAddressor,
    UnsafeMutableAddressor,
    Static,
    // Contexts and names
    Module,
    Extension,
    Class,
    Structure,
    Enum,
    Protocol,
    TypeAlias,
    Identifier,
    PrefixOperator,
    PostfixOperator,
    InfixOperator,
    LocalDeclName,
    PrivateDeclName,
    Index,
    Number,
    // Types
    Type,
    BuiltinTypeName,
    FunctionType,
    UncurriedFunctionType,
    AutoClosureType,
    ObjCBlock,
    CFunctionPointer,
    ThinFunctionType,
    ThrowsAnnotation,
    ArgumentTuple,
    ReturnType,
    Tuple,
    TupleElement,
    TupleElementName,
    VariadicMarker,
    BoundGenericClass,
    BoundGenericStructure,
    BoundGenericEnum,
    TypeList,
    DynamicSelf,
    ErrorType,
    Metatype,
    ExistentialMetatype,
    MetatypeRepresentation,
    ProtocolList,
    ProtocolListWithClass,
    ProtocolListWithAnyObject,
    InOut,
    Weak,
    Unowned,
    Unmanaged,
    SILBoxType,
    OpaqueReturnType,
    AssociatedTypeRef,
    // Generics
    DependentGenericType,
    DependentGenericSignature,
    DependentPseudogenericSignature,
    DependentGenericParamCount,
    DependentGenericParamType,
    DependentMemberType,
    DependentAssociatedTypeRef,
    DependentGenericConformanceRequirement,
    DependentGenericSameTypeRequirement,
    DependentGenericLayoutRequirement,
    // Lowered function types
    ImplFunctionType,
    ImplConvention,
    ImplFunctionAttribute,
    ImplParameter,
    ImplResult,
    ImplErrorResult,
    ImplEscaping,
    // Only in the newer scheme
    EmptyList,
    FirstElementMarker,
    LabelList,
    RelatedEntityDeclName,
    NoEscapeFunctionType,
    EscapingAutoClosureType,
    Shared,
    Owned,
    AssocTypePath,
    BoundGenericProtocol,
    BoundGenericTypeAlias,
    SILBoxTypeWithLayout,
    SILBoxLayout,
    SILBoxMutableField,
    SILBoxImmutableField,
    FunctionSignatureSpecializationReturn,
    MergedFunction,
    CurryThunk,
    DispatchThunk,
    MethodDescriptor,
    VTableThunk,
    EnumCase,
    OutlinedCopy,
    OutlinedConsume,
    OutlinedRetain,
    OutlinedRelease,
    OutlinedInitializeWithTake,
    OutlinedInitializeWithCopy,
    OutlinedAssignWithTake,
    OutlinedAssignWithCopy,
    OutlinedDestroy,
    OutlinedVariable,
    OutlinedReadOnlyObject,
    OutlinedBridgedMethod,
    ReflectionMetadataAssocTypeDescriptor,
    ReflectionMetadataBuiltinDescriptor,
    ReflectionMetadataFieldDescriptor,
    ReflectionMetadataSuperclassDescriptor,
    ProtocolConformanceDescriptor,
    ClassMetadataBaseOffset,
    MethodLookupFunction,
    PropertyDescriptor,
    ProtocolWitnessTablePattern,
    ResilientProtocolWitnessTable,
};

// What a function-signature specialisation did to one parameter: a plain value or, from
// Dead upwards, a set of flags.
namespace param_kind {
// The plain values run from 0 to 7 and are mutually exclusive.
inline constexpr std::uint64_t kConstantPropFunction = 0;
inline constexpr std::uint64_t kConstantPropGlobal = 1;
inline constexpr std::uint64_t kConstantPropInteger = 2;
inline constexpr std::uint64_t kConstantPropFloat = 3;
inline constexpr std::uint64_t kConstantPropString = 4;
inline constexpr std::uint64_t kClosureProp = 5;
inline constexpr std::uint64_t kBoxToValue = 6;
inline constexpr std::uint64_t kBoxToStack = 7;
// The flags start at bit 6, above every plain value, so they can be combined with one another:
// kDead | kOwnedToGuaranteed is 192.
inline constexpr std::uint64_t kDead = 1U << 6;
inline constexpr std::uint64_t kOwnedToGuaranteed = 1U << 7;
inline constexpr std::uint64_t kExploded = 1U << 8;
inline constexpr std::uint64_t kGuaranteedToOwned = 1U << 9;
inline constexpr std::uint64_t kExistentialToGeneric = 1U << 10;
} // namespace param_kind

struct Node {
    NodeKind kind;
    // The name or spelling carried by a node, such as an identifier, a builtin name or a
    // convention attribute; it is empty for purely structural nodes.
    std::string text;
    // A numeric payload, such as the parameter count of an ArgumentTuple or the depth and position
    // held by Index nodes.
    std::uint64_t index = 0;
    // Children point to nodes owned by the arena, and one node can appear under several parents.
    std::vector<Node*> children;
    // Longest path down to a leaf; bounds every recursive walk over the tree.
    std::uint32_t height = 1;

    std::size_t size() const { return children.size(); }
    // An out-of-range index yields null instead of undefined behaviour, which lets callers probe
    // optional children such as child(1) or child(2).
    Node* child(std::size_t i) const { return i < children.size() ? children[i] : nullptr; }
    Node* firstChildOfKind(NodeKind k) const;
};

// Owns the nodes of one demangling. Every limit here turns a hostile name into a plain
// failure instead of unbounded memory or stack use.
class NodeArena {
public:
    // The maximum height any linked node can reach.
    static constexpr std::uint32_t kMaxHeight = 384;

    // maxNodes caps how many nodes one demangling may create.
    explicit NodeArena(std::size_t maxNodes) : maxNodes_(maxNodes) {}
    // The arena cannot be copied, because nodes are handed out as raw pointers into its own
    // storage.
    NodeArena(const NodeArena&) = delete;
    NodeArena& operator=(const NodeArena&) = delete;

    // Null once the node budget is spent.
    Node* make(NodeKind kind, std::string_view text = {}, std::uint64_t index = 0);
    Node* make(NodeKind kind, std::uint64_t index) { return make(kind, {}, index); }
    // False when either node is missing or the tree would grow too tall.
    [[nodiscard]] static bool add(Node* parent, Node* child);

private:
    // A deque rather than a vector, so that growth never moves existing nodes.
    std::deque<Node> nodes_;
    std::size_t maxNodes_;
};

} // namespace symbolication::demangling
