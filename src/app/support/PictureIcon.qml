import QtQuick
import Pelarin

// A picture symbol, whole or broken in two.
Canvas {
    id: icon

    property bool broken: false

    onBrokenChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        const s = Math.min(width, height)
        ctx.reset()
        ctx.strokeStyle = Theme.hint
        ctx.fillStyle = Theme.hint
        ctx.lineWidth = s * 0.05
        const l = s * 0.15, t = s * 0.2, r = s * 0.85, b = s * 0.8
        if (icon.broken) {
            // The frame with a jagged crack down the middle.
            ctx.beginPath()
            ctx.moveTo(s * 0.48, t)
            ctx.lineTo(l, t)
            ctx.lineTo(l, b)
            ctx.lineTo(s * 0.44, b)
            ctx.lineTo(s * 0.5, s * 0.62)
            ctx.lineTo(s * 0.42, s * 0.45)
            ctx.lineTo(s * 0.5, s * 0.3)
            ctx.closePath()
            ctx.stroke()
            ctx.beginPath()
            ctx.moveTo(s * 0.56, t)
            ctx.lineTo(r, t)
            ctx.lineTo(r, b)
            ctx.lineTo(s * 0.52, b)
            ctx.lineTo(s * 0.58, s * 0.62)
            ctx.lineTo(s * 0.5, s * 0.45)
            ctx.lineTo(s * 0.58, s * 0.3)
            ctx.closePath()
            ctx.stroke()
            return
        }
        ctx.strokeRect(l, t, r - l, b - t)
        // A sun and two hills.
        ctx.beginPath()
        ctx.arc(s * 0.34, s * 0.38, s * 0.06, 0, 2 * Math.PI)
        ctx.fill()
        ctx.beginPath()
        ctx.moveTo(l, b)
        ctx.lineTo(s * 0.4, s * 0.55)
        ctx.lineTo(s * 0.55, s * 0.68)
        ctx.lineTo(s * 0.68, s * 0.5)
        ctx.lineTo(r, b)
        ctx.closePath()
        ctx.fill()
    }
}
