/*
 * Declares a path as an opaque object that is built element by element and then walked through a
 * callback, which gets one element at a time.
 */
#pragma once
// CoreGraphics stand-in paths: the C interface the CoreText stand-in builds glyph
// outlines with and the text engine walks (CGPathApply).
#include "standin/CoreText/CoreText.h"  // CGAffineTransform

extern "C" {
// Both names are the same pointer type, so the compiler does not keep a read-only path from being
// changed.
typedef struct CGPathOpaque* CGPathRef;
typedef struct CGPathOpaque* CGMutablePathRef;
typedef int32_t CGPathElementType;  // 0 move, 1 line, 2 quadratic, 3 cubic, 4 close
typedef struct {
  CGPathElementType type;
  // The count follows from the type: one for a move or line, two for a quadratic, three for a
  // cubic, none for a close; the end point comes last.
  CGPoint* points;
} CGPathElement;
typedef void (*CGPathApplierFunction)(void* info, const CGPathElement* element);

#define ZR_CG_EXPORT __attribute__((visibility("default")))
ZR_CG_EXPORT CGMutablePathRef CGPathCreateMutable(void);
ZR_CG_EXPORT void CGPathMoveToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y);
ZR_CG_EXPORT void CGPathAddLineToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y);
ZR_CG_EXPORT void CGPathAddQuadCurveToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat cx, CGFloat cy,
                                            CGFloat x, CGFloat y);
ZR_CG_EXPORT void CGPathAddCurveToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat c1x, CGFloat c1y,
                                        CGFloat c2x, CGFloat c2y, CGFloat x, CGFloat y);
ZR_CG_EXPORT void CGPathCloseSubpath(CGMutablePathRef path);
ZR_CG_EXPORT bool CGPathIsEmpty(CGPathRef path);
ZR_CG_EXPORT void CGPathApply(CGPathRef path, void* info, CGPathApplierFunction fn);
ZR_CG_EXPORT void CGPathRelease(CGPathRef path);
}
