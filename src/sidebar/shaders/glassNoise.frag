#version 440
// A faint grain over the backdrop's gradient. Reads the gradient only at
// its own pixel.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    float amount;
    float seed;
    vec2 pixelSize;
};
layout(binding = 1) uniform sampler2D source;

float grain(vec2 cell)
{
    return fract(sin(dot(cell, vec2(12.9898, 78.233)) + seed) * 43758.5453);
}

void main()
{
    vec4 base = texture(source, qt_TexCoord0);
    float g = grain(floor(qt_TexCoord0 * pixelSize));
    vec4 noise = vec4(vec3(g), 1.0) * amount;
    fragColor = (noise + base * (1.0 - noise.a)) * qt_Opacity;
}
