/*
 * Sorts NodeKind values into fixed groups through pure predicates that hold no state and read no
 * tree except in IsProtocolNode. Most are a switch over a closed list of kinds, where any kind not
 * listed yields false. IsEntity builds on IsContext by adding Type, and IsAnyGeneric picks out a
 * subset of the IsContext kinds. IsProtocolNode looks through any chain of wrapping Type nodes
 * before it tests the kind.
 */
#pragma once

#include "symbolication/demangler/Node.h"

// Groups of node kinds that parsing and printing test for.
namespace symbolication::demangling::kinds {

// True only for the plain, local, private and related-entity name kinds and the three operator
// kinds; every other kind yields false.
inline bool IsDeclName(NodeKind k) {
    switch (k) {
    case NodeKind::Identifier:
    case NodeKind::LocalDeclName:
    case NodeKind::PrivateDeclName:
    case NodeKind::RelatedEntityDeclName:
    case NodeKind::PrefixOperator:
    case NodeKind::PostfixOperator:
    case NodeKind::InfixOperator:
        return true;
    default:
        return false;
    }
}

// Covers the module, nominal type, function, accessor, closure, variable and subscript kinds
// listed here; Type itself is absent, so callers that also accept a type go through IsEntity.
inline bool IsContext(NodeKind k) {
    switch (k) {
    case NodeKind::Allocator:
    case NodeKind::Class:
    case NodeKind::Constructor:
    case NodeKind::Deallocator:
    case NodeKind::DefaultArgumentInitializer:
    case NodeKind::Destructor:
    case NodeKind::DidSet:
    case NodeKind::Enum:
    case NodeKind::ExplicitClosure:
    case NodeKind::Extension:
    case NodeKind::Function:
    case NodeKind::Getter:
    case NodeKind::GlobalGetter:
    case NodeKind::IVarInitializer:
    case NodeKind::IVarDestroyer:
    case NodeKind::ImplicitClosure:
    case NodeKind::Initializer:
    case NodeKind::MaterializeForSet:
    case NodeKind::Module:
    case NodeKind::NativeOwningAddressor:
    case NodeKind::NativeOwningMutableAddressor:
    case NodeKind::NativePinningAddressor:
    case NodeKind::NativePinningMutableAddressor:
    case NodeKind::OwningAddressor:
    case NodeKind::OwningMutableAddressor:
    case NodeKind::Protocol:
    case NodeKind::Setter:
    case NodeKind::Static:
    case NodeKind::Structure:
    case NodeKind::Subscript:
    case NodeKind::TypeAlias:
    case NodeKind::UnsafeAddressor:
    case NodeKind::UnsafeMutableAddressor:
    case NodeKind::Variable:
    case NodeKind::WillSet:
        return true;
    default:
        return false;
    }
}

// Types count as entities too: several operators take either.
inline bool IsEntity(NodeKind k) {
    return k == NodeKind::Type || IsContext(k);
}

// The five nominal-style kinds, each of which also passes IsContext.
inline bool IsAnyGeneric(NodeKind k) {
    switch (k) {
    case NodeKind::Structure:
    case NodeKind::Class:
    case NodeKind::Enum:
    case NodeKind::Protocol:
    case NodeKind::TypeAlias:
        return true;
    default:
        return false;
    }
}

// Exactly the same-type, layout and conformance requirement kinds.
inline bool IsRequirement(NodeKind k) {
    return k == NodeKind::DependentGenericSameTypeRequirement ||
           k == NodeKind::DependentGenericLayoutRequirement ||
           k == NodeKind::DependentGenericConformanceRequirement;
}

// Attributes that read as a prefix of the entity that follows them ("@objc ...").
inline bool IsFunctionAttribute(NodeKind k) {
    // Specialization, forwarder, outlined and merged kinds count here alongside the @objc-style
    // attributes.
    switch (k) {
    case NodeKind::FunctionSignatureSpecialization:
    case NodeKind::GenericSpecialization:
    case NodeKind::GenericSpecializationNotReAbstracted:
    case NodeKind::ObjCAttribute:
    case NodeKind::NonObjCAttribute:
    case NodeKind::DynamicAttribute:
    case NodeKind::DirectMethodReferenceAttribute:
    case NodeKind::VTableAttribute:
    case NodeKind::PartialApplyForwarder:
    case NodeKind::PartialApplyObjCForwarder:
    case NodeKind::OutlinedVariable:
    case NodeKind::OutlinedReadOnlyObject:
    case NodeKind::OutlinedBridgedMethod:
    case NodeKind::MergedFunction:
        return true;
    default:
        return false;
    }
}

// Peels Type wrappers through their first child, so Type -> Type -> Protocol yields true; a null
// start, or a chain that ends in null, yields false.
inline bool IsProtocolNode(const Node* n) {
    while (n != nullptr && n->kind == NodeKind::Type) {
        n = n->child(0);
    }
    return n != nullptr && n->kind == NodeKind::Protocol;
}

} // namespace symbolication::demangling::kinds
